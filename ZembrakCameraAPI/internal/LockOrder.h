#pragma once

// The locks of the library, from the outermost to the innermost.
//
// A thread that holds a lock of this list takes only locks listed below it. Locks on one line, or
// marked "alone", never nest with each other. Each entry names the owner and why the lock sits where it
// does. Beyond the order:
//   - no lock is held while an application callback runs (image, device event, Python callables);
//   - no lock is held while a thread that may take it, or a lock above it, is joined or waited for;
//   - a condition variable waits under the lock named beside it and gives only that one up.
// Clang checks part of this in the clang build (platform/ThreadSafety.h): the fields marked
// ZBK_GUARDED_BY, the functions marked ZBK_REQUIRES, and the orders marked ZBK_ACQUIRED_BEFORE
// between two locks of one object. The list is the whole picture; keep it and the code together.
//
// ---- Python binding (python/) ----
//
//  1. DeviceManagerBinding: the device manager's mutex_. Serialises the manager's calls; tried while the
//     interpreter lock is held and otherwise waited for without it, then held while the interpreter lock
//     is taken back: so it sits above the interpreter lock, and no thread that holds the interpreter lock
//     ever waits for it.
//  2. The interpreter lock. Let go (gil_scoped_release) before a call takes any lock below, and taken
//     back only after that call's locks are gone: a text of the node map is copied under the node map's
//     lock and converted with the interpreter lock afterwards (GenICam/LibraryText.h CopiedText).
//  3. PyCamera: deviceEventSetter_ (serialises the device-event setters and the callbacks' removal,
//     held across the library's SetDeviceEventCallback and Stop, which join the camera's threads:
//     those threads take it only with try_lock), then xmlCopy_ (one description copy at a time, held
//     across Camera::GetXML); xmlLock_ with xmlIdle_ alone (the counts of copies and connection changes).
//
// ---- Node maps (ZembrakCameraAPI/GenICam/) ----
//
//  4. NodeMapLock (GenICam/internal/NodeMapLock.h): structure_ (shared; exclusive for a load, a close, a
//     rebinding), then evaluation_. Both per thread re-entrant by level; asking for a higher level while
//     holding a lower one is refused rather than waited for. Held while features read and write
//     registers, so it sits above every camera and transport lock. The node map a camera keeps for its
//     Starts and Stops (internal/AcquisitionNodeMap) is none of these: it has locks of its own (7).
//
// ---- Cameras (ZembrakCameraAPI/, ZembrakCameraAPI/internal/) ----
//
//  5. DeviceManager_impl::ProcessLock (static): one discovery or direct-address lookup at a time in the
//     process; held across the transport layer's device-list updates (14 and below).
//     CameraImplSlot::lock_ (the implementation in place, the calls inside, connect/disconnect state):
//     held briefly and never across a call into the implementation, so it nests nothing.
//  6. A stream's control lock (StreamAcquisition::control_, in Camera_impl::StreamState and in
//     Camera_impl_zbk): held through a whole Start and the closing part of a Stop, the transport stream's
//     start and stop included (DSStartAcquisition, DSStopAcquisition). The analysis knows it per stream
//     (acquisition_[s].acquisition.Control()): the fields it guards and the functions that need it say
//     so. DSStopAcquisition joins the transport's own threads under it (the GigE Vision TCP stream
//     thread): those take no camera lock.
//     Image-callback and event threads, which run application code that may start or stop the camera,
//     are never joined under it. Streams' control locks never nest with each other.
//  7. Camera_impl::commandLock_: the camera's acquisition commands act on all its streams, so
//     "AcquisitionStart" and the started mark of the stream that sent it, and a Stop's look at the other
//     streams and its "AcquisitionStop", each go together. After the control lock, since a Start sends
//     its command at its end; it reads other streams' state locks (9) but not their control locks.
//     Then the camera's kept acquisition node map (internal/AcquisitionNodeMapCache, a member of
//     Camera_impl and of Camera_impl_zbk), in this order: AcquisitionNodeMapCache::lock_ (held while the
//     map is built, the held description read for it: 10, and the device's memory when none is held: 15),
//     then the map's own AcquisitionNodeMap::lock_ (one evaluation at a time; held while its features
//     read and write the camera's registers: ports, 15). The map's is taken under the cache's only by
//     the load of a map that no other call sees yet. Both are taken under a stream's control lock, and
//     under the command lock by a Start's "AcquisitionStart" and a Stop's "AcquisitionStop".
//  8. Camera_impl::callbackLock_: the image callback, the image-callback thread and, with the stream's
//     state lock taken after it, stream 0's started flag. Taken under the command lock by a Start
//     marking its stream started; never held while a thread is joined or a frame awaited.
//     Camera_impl::delivery_ (shared with the image-callback threads): held while a delivered buffer is
//     read and queued again, and by the revocation of the buffers under the control lock, so that a
//     callback thread still being ended never reads freed memory. Nests only DataStream's locks (18).
//     Camera_impl_zbk::fetchTurn_ (platform::TimedMutex, waited for only until the caller's time-out): one
//     GetImage (fetch and copy) at a time, and no other operation; it reads the stream's state lock (9)
//     and fetches under the ZBK client's stream lock (16).
//  9. A stream's state lock (StreamAcquisition::lock_, with changed_): the started, stop and waiter
//     marks and the owner's per-stream fields that waits read (the event handle, the spare block).
//     Innermost of the camera's stream locks: nothing is waited for under it but its own condition.
// 10. Camera_impl::descriptionLock_, Camera_impl_zbk::descriptionLock_: the held description; alone.
//     Camera_impl::eventLock_: the event thread and the device's error-event registration; takes the
//     transport layer's event registration below, never held while the thread is joined.
//     Camera_impl::eventWakeLock_ with eventWake_: where the event thread sleeps when the device offers
//     no error event; its condition is read from atomics, so it guards nothing and nests nothing; a wake
//     takes it after it has let eventLock_ go.
//     Camera_impl_zbk::heartbeatLock_: the heartbeat worker object (platform::PeriodicWorker, 20); not
//     held while the worker is stopped, since a round's callback may be replacing it.
//     FirmwareUpdater::lock_: the queued update messages; alone (the listener that wakes the event
//     thread is called after it is let go).
//
// ---- Imaging (ZembrakCameraAPI/imaging/) ----
//
// 11. A decoder's lock (JPEGDecoder_impl::mutex_, VideoDecoderState::mutex_): one decode per decoder. A
//     video decoder converts its picture (convert pool, 13) and FFmpeg calls its log callback (12) under
//     it.
// 12. VideoDecoderLogHook's HookState::mutex (the registered decoders), taken from FFmpeg's log
//     callback too; the ThermalUtil range lock of one conversion, taken by its pieces.
// 13. ConvertThreadPool::mutex_ with wake_ and each job's done: the queue, the workers and the limit.
//     Held for a few instructions; no conversion piece runs under it. Innermost of the imaging locks.
//
// ---- Transport layer (gentl/) ----
//
// 14. gentl/core: HandleTable::lock_ with released_: handles and references, held briefly; nothing of a
//     module runs under it, and an unregistration waits on released_ for the references to go.
//     TransportLayer::registerLock_ (the transport layer's register page) and InterfaceFactory::lock_
//     (the registered families, copied out): alone.
// 15. Ports, one transaction at a time: PortGEV::lock_ (platform::FairMutex, handed over in the order
//     asked so that a tight read loop cannot keep the heartbeat out past the camera's time-out),
//     PortZU3::lock_, PortZBK::lock_, PortHXS::lock_, PortJWD::lock_. The heartbeats of DeviceGEV and
//     DeviceZU3 are periodic workers (20): a round takes the port's lock like any caller, and no lock
//     of the device is held while the worker is stopped.
// 16. Family clients and stream threads, taken under a port's or stream's lock where that one calls
//     them: ZBKCommandClient::commandLock_ (one command exchange at a time), ZBKCommandClient::streamLock_
//     then fetchLock_ with fetchWake_ (a fetch holds the stream lock throughout, also while it waits on
//     fetchWake_ for its turn to connect the frame channel again; a cancel takes only fetchLock_, wakes
//     that wait and shuts the sockets down), ZBKSPClient::lock_, DataStreamZBKSP::pauseLock_ with pauseWake_,
//     DataStreamGEV::tcpLock_ with tcpWake_ (the TCP stream thread object; the thread is joined after it
//     is let go), DataStreamZU3::stopLock_ with stopWake_, DeviceZU3::retiredLock_,
//     TCPClient::socketLock_ (replacing or closing the socket against an interrupt).
// 17. GVSPLeadGate::lock_ (the pause counts of the consumers that would lead): taken and let go before a
//     consumer tries the role lock; alone.
//     GVSPReceiver::roleLock_: held by whichever thread receives (the receive thread or a leading
//     consumer); then GVSPReceiver::controlLock_ with served_ (requests from other threads, served by the
//     receive thread under both). A receiver delivering a frame posts its buffer, so the role lock comes
//     before the stream's event lock (18).
// 18. DataStream's locks: the new-buffer Event's lock_ (the event queue; its newest-only replacement
//     queues the replaced buffer again under it), then DataStream::queueLock_ (the buffer queues, and
//     keeps a buffer it found alive: revoking takes it first), then DataStream::tableLock_ (slots and
//     handles). DataStream::registerLock_ (the stream register page) and StreamStatistics::lock_: alone.
//     Event::pumpLeft_ waits under Event::lock_ for a pumping consumer to leave, Event::holdsLeft_ (the
//     destructor) for the holds given out to be let go, and the shared signal_ for items and wakes.
// 19. Alone: ZU3Driver's DriverLock (the process's driver instance); LibUsbZU3Driver's handle lock_
//     with done_ (the transfers in flight, marked done by libusb's completion callback); CameraTLS'
//     KeyLogLock (the TLS key log file).
// 20. platform::FairMutex's inner lock_ with turn_: taken only inside FairMutex::lock/unlock.
//     platform::PeriodicWorker's shared lock with its wake (the running, stopped and woken marks): held
//     for a few instructions and for the worker's sleep between two rounds, never while a round runs or
//     the thread is joined, so a round may take any lock above.
