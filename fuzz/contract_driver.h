// Control interface of the contract-checking printer driver used by the
// flat-API fuzzer.
//
// The driver exports the twenty entries (none of the optional ones, so flat
// functions that need those take their "missing entry" paths) and checks,
// on every call, the rules any driver may rely on from TilloroEx: handles
// are used only while open and only with their own transport, each is
// closed once, the network service calls come in pairs around every network
// call, USB printers are opened twice with equal arguments and used through
// the second handle, buffers are as large as the sizes passed. A broken rule aborts the
// process, which the fuzzer reports as a finding.
//
// Every result the driver gives (an open succeeding or failing, a count) is
// taken from an oracle the fuzzer installs, so the fuzzer explores the
// driver's answers as well as the calls.
#pragma once

extern "C" {

// The oracle: returns the next choice of the fuzz input (0 once exhausted).
typedef unsigned (*ContractOracle)(void);
__attribute__((visibility("default"))) void ContractSetOracle(ContractOracle oracle);

// Forgets the per-operation record (open results, last transfer result).
__attribute__((visibility("default"))) void ContractBeginOperation(void);

// The results of the opens made since ContractBeginOperation, in order;
// returns how many there were (at most max are copied).
__attribute__((visibility("default"))) int ContractOpenResults(int* results, int max);

// The result of the last read or write entry since ContractBeginOperation;
// *called is set to 0 when none was called.
__attribute__((visibility("default"))) int ContractLastTransfer(int* called);

// How many handles are open (of one transport: 1 network, 2 USB, 3
// parallel, 4 serial), and whether the network service is started.
__attribute__((visibility("default"))) int ContractOpenHandles(void);
__attribute__((visibility("default"))) int ContractOpenHandlesOf(int transport);
__attribute__((visibility("default"))) int ContractServiceStarted(void);

}
