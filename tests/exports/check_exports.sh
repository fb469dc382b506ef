#!/usr/bin/env bash
# The shared library exports the public classes and nothing of the transport layer or platform layer.
set -euo pipefail
lib=$1
syms=$(nm -DC --defined-only "$lib")
fail=0
for want in 'zembrak::CameraAPI::Error::GetDescription()' 'zembrak::CameraAPI::Exception::What()' \
    'zembrak::CameraAPI::GenICam::CameraInterface::OpenFromMem(char const*)' \
    'zembrak::CameraAPI::GenICam::IInteger zembrak::CameraAPI::GenICam::CameraInterface::GetFeature<zembrak::CameraAPI::GenICam::IInteger>(char const*)' \
    'zembrak::CameraAPI::GenICam::IEnumeration::GetSymbolicValue()' 'vtable for zembrak::CameraAPI::GenICam::IFloat' \
    'zembrak::CameraAPI::ImageProc::WhiteBalance::OnePush(zembrak::CameraAPI::Image*)'; do
  if ! grep -qF "$want" <<<"$syms"; then
    echo "missing export: $want"; fail=1
  fi
done
# Internal GenTL-style entry points (GC*, TL*, IF*, Dev*, DS*, Event*) and internal namespaces stay hidden.
# Standard-library template instances that merely take an internal type as argument are not checked.
leaked=$(grep -E '^[0-9a-f]+ [A-Za-z] ((typeinfo|typeinfo name|vtable|VTT|construction vtable) for )?((GC|TL|IF|Dev|DS|Event)[A-Z][A-Za-z]*(\(|$)|zembrak::GenTL::|zembrak::platform::)' <<<"$syms" || true)
if [ -n "$leaked" ]; then
  echo "internal symbols exported:"; echo "$leaked"; fail=1
fi
exit $fail
