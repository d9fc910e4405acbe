// Descriptors that stand for waitable handles on Windows, so that the loop's descriptor
// sources (EventLoop::AddFdSource) can watch what Windows waits on: a handle made here
// (the async wake-up's event), or a console descriptor of the C library.  A bridge for the
// seams that take a descriptor; new code on Windows adds a handle source instead.
#pragma once

namespace tidelnk::platform {

// A descriptor for `handle`, above every descriptor that the C library gives; the handle
// must stay open for the rest of the process's life.
int DescriptorOfHandle(void* handle);
// The waitable handle that `fd` stands for: one of DescriptorOfHandle, or the handle of a
// console descriptor of the C library (signalled when input waits); null for any other.
void* HandleOfDescriptor(int fd);

}  // namespace tidelnk::platform
