#pragma once

#include <windows.h>

// The host's whole conversation with its controlling process: one status line
// on standard output, the usage line on standard error, and standard input,
// whose end is the only signal the host takes. Write errors are ignored: an
// unreadable output must not change the course of a run.

void PrintUsage();
void AnnounceReady();
// Returns the exit status for a failed start-up.
int ReportFailure(HRESULT status);
// Blocks in reads of standard input until it ends or cannot be read.
void HoldUntilInputEnds();
