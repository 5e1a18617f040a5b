// The alternate signal stack every thread the programs start installs first.
#pragma once

namespace base {

// A 64 KiB alternate signal stack for the calling thread while the object lives, so a crash
// handler still runs when the thread's own stack is exhausted. Without memory for it the thread
// runs without one. Made and dropped on the same thread.
class Signal_Stack {
public:
    Signal_Stack();
    ~Signal_Stack();
    Signal_Stack(const Signal_Stack&) = delete;
    Signal_Stack& operator=(const Signal_Stack&) = delete;

private:
    void* mem_ = nullptr;
};

} // namespace base
