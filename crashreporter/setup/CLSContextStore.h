// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// What the set-up steps of the context's parts reach of the context: its guarded block and
// the copies into it, the context queue and whether set-up finished. The set-up itself
// (CLSContextSetup) fills these and runs the steps; the steps need only this much of it.
#pragma once

#include <memory>

#include "crashreporter/setup/CLSAllocator.h"

namespace kw {
class DispatchQueue;
}

// True once set-up finished (full barrier, then the initialised byte's low bit).
bool CLSContextIsInitialized();

// The context queue, "com.durodezazar.context-queue" (null before set-up).
std::shared_ptr<kw::DispatchQueue> CLSContextQueue();

// The guarded block of the context (null before set-up or when it could not be mapped), and
// its publication by the set-up.
CLSAllocator* CLSContextAllocator();
void CLSContextSetAllocator(CLSAllocator* allocator);

// Copies into the read-only region (into the heap once it is protected). Null gives null.
const char* CLSContextCopyString(const char* text);
