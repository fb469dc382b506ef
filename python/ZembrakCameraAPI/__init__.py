"""Zembrak camera SDK: discovery, connection, GenICam features and images.

The classes and enumerations come from the extension module ``_native``; failures of the
feature layer are raised as :class:`ZembrakException`.
"""

# Importing the submodule binds the name ``Exception`` in this namespace; it is left out of
# ``__all__`` so that a star import never shadows the builtin.
from .Exception import ZembrakException
from ._native import (
    AccessMode,
    BufferMode,
    DebayerMethod,
    DeviceEvent,
    Error,
    ErrorType,
    FileFormat,
    FrameType,
    GenICam,
    Image,
    InterfaceType,
    JpegScale,
    JPEGDecoder,
    PayloadType,
    PeripheralDeviceType,
    PixelFormat,
    PixelFormatUtil,
    SeverityLevel,
    StreamProtocol,
    ThermalColorMap,
    ThermalUtil,
    TriggerSource,
)

__all__ = [
    "AccessMode",
    "BufferMode",
    "DebayerMethod",
    "DeviceEvent",
    "Error",
    "ErrorType",
    "FileFormat",
    "FrameType",
    "GenICam",
    "Image",
    "InterfaceType",
    "JpegScale",
    "JPEGDecoder",
    "PayloadType",
    "PeripheralDeviceType",
    "PixelFormat",
    "PixelFormatUtil",
    "SeverityLevel",
    "StreamProtocol",
    "ThermalColorMap",
    "ThermalUtil",
    "TriggerSource",
    "ZembrakException",
]
