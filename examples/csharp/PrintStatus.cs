// Prints a short receipt and reads the printer's status back.
//
//   mcs -r:TilloroEx.Net.dll PrintStatus.cs
//   MONO_PATH=<TilloroEx.Net.dll's folder> mono PrintStatus.exe tcp://127.0.0.1:9100
//
// Through the assembly TilloroEx.Net.dll (bindings/dotnet). The same source
// builds for .NET on Windows, with TilloroEx.Net.dll, TilloroEx.dll,
// Tilloro.dll and the MinGW runtime DLLs beside the program. The process must
// match the DLLs: the 32-bit ones load only into an x86 process (PlatformTarget
// x86), the 64-bit ones into an x64 process. On Linux TilloroEx.Net.dll.config
// beside the assembly names libTilloroEx.so.1, which the runtime package
// (libtilloroex1) installs.
using System;
using System.Text;
using TilloroEx;

static class PrintStatus
{
    static string YesNo(bool? flag) { return flag == null ? "unknown" : flag.Value ? "yes" : "no"; }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: PrintStatus.exe ADDRESS");
            return 2;
        }
        Console.WriteLine("TilloroEx " + Library.Version);
        try
        {
            using (Printer printer = Printer.Open(args[0]))
            {
                int written = printer.Write(Encoding.ASCII.GetBytes("\u001b@Hello from C#\n\u001dVB\u0003"));
                PrinterStatus status = printer.QueryStatus(2000);
                Console.WriteLine("printed " + written + " bytes; online: " + YesNo(status.Online) +
                                  ", paper out: " + YesNo(status.PaperOut) +
                                  ", cover open: " + YesNo(status.CoverOpen));
            }
            return 0;
        }
        catch (TilloroException e)  // e.Code is the TL_ERROR_... code, e.Message the reason
        {
            Console.Error.WriteLine(args[0] + ": " + e.Message);
            return 1;
        }
    }
}
