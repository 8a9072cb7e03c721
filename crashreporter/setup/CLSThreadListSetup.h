// Start-up and normal running, never at crash time: the functions here may allocate and take
// locks.
//
// Preparing the crash-time thread list at start-up: the slots the crash path fills, room for a
// copy of the thread registry, the runtime's message-dispatch address and the handler of the
// reserved capture signal, handed to the list with CLSThreadListAttach; and the process id
// the crash path's memory reads name (kept current in forked children).
#pragma once

// Maps the list's memory and installs the capture signal's handler. Idempotent once the
// handler is installed.
void CLSThreadListPrepare();
