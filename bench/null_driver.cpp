// A printer driver library that does nothing: every open gives handle 0,
// every write takes all its bytes, every read finds nothing. The benchmarks
// bind TilloroEx to it to see the cost of the flat API alone.
#define TILLORO_DRIVER_DECLARE_ENTRIES
#include "TilloroDriver.h"

extern "C" {
int TILLORO_DRIVER_CALL InitNetSev(void) { return 1; }
int TILLORO_DRIVER_CALL ConnectNetPortByIp(const char*, unsigned int, int) { return 0; }
int TILLORO_DRIVER_CALL WriteToNetPort(int, const char*, int count) { return count; }
int TILLORO_DRIVER_CALL ReadFromNetPort(int, char*, int) { return 0; }
void TILLORO_DRIVER_CALL CloseNetPor(int) {}
void TILLORO_DRIVER_CALL CloseNetServ(void) {}
int TILLORO_DRIVER_CALL OpenUsbByVidPid(int, int) { return 0; }
int TILLORO_DRIVER_CALL OpenUsb(void) { return 0; }
int TILLORO_DRIVER_CALL WriteUsb(int, const char*, int count) { return count; }
int TILLORO_DRIVER_CALL ReadUsb(int, char*, int) { return 0; }
void TILLORO_DRIVER_CALL CloseUsb(int) {}
int TILLORO_DRIVER_CALL OpenLptW(const wchar_t*) { return 0; }
int TILLORO_DRIVER_CALL OpenLptA(const char*) { return 0; }
int TILLORO_DRIVER_CALL WriteLpt(int, const char*, int count) { return count; }
int TILLORO_DRIVER_CALL ReadLpt(int, char*, int) { return 0; }
void TILLORO_DRIVER_CALL CloseLpt(int) {}
int TILLORO_DRIVER_CALL OpenComA(const char*, int) { return 0; }
int TILLORO_DRIVER_CALL ReadCom(int, char*, int) { return 0; }
int TILLORO_DRIVER_CALL WriteCom(int, const char*, int count) { return count; }
void TILLORO_DRIVER_CALL CloseCom(int) {}
}
