// Prints a short receipt through TilloroEx's C functions with P/Invoke and
// reads the printer's status back.
//
//   mcs PrintStatus.cs && mono PrintStatus.exe tcp://127.0.0.1:9100
//
// The same source builds for .NET on Windows, with TilloroEx.dll, Tilloro.dll
// and the MinGW runtime DLLs beside the program. The process must match the
// DLL: the 32-bit DLL loads only into an x86 process (PlatformTarget x86),
// the 64-bit one into an x64 process. On Linux "TilloroEx" is found as
// libTilloroEx.so, which the runtime package (libtilloroex1) installs.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class Tilloro
{
    const string Library = "TilloroEx";

    // The same fields in the same order as TlPrinterStatus in TilloroApi.h.
    [StructLayout(LayoutKind.Sequential)]
    public struct PrinterStatus
    {
        public int Answered;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public byte[] Raw;
        public int Online, Drawer, FeedButton, CoverOpen, PaperNearEnd, PaperOut;
        public int MechanicalError, AutocutterError, UnrecoverableError, RecoverableError, Error;
    }

    // A StreamHandle is a pointer: IntPtr, never int.
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr TlOpenUriA([MarshalAs(UnmanagedType.LPStr)] string uri);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlWrite(IntPtr stream, byte[] data, int length);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlQueryStatus(IntPtr stream, int timeoutMs, out PrinterStatus status);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern void TlClose(IntPtr stream);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr TlLastErrorMessage();
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr TlVersion();

    // The library's strings are UTF-8 and stay its own: copied, never freed.
    static string Utf8(IntPtr text)
    {
        if (text == IntPtr.Zero) return "";
        int length = 0;
        while (Marshal.ReadByte(text, length) != 0) ++length;
        byte[] bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return Encoding.UTF8.GetString(bytes);
    }

    public static string LastErrorMessage() { return Utf8(TlLastErrorMessage()); }
    public static string Version() { return Utf8(TlVersion()); }
}

static class PrintStatus
{
    static string YesNo(int flag) { return flag > 0 ? "yes" : flag == 0 ? "no" : "unknown"; }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: PrintStatus.exe ADDRESS");
            return 2;
        }
        Console.WriteLine("TilloroEx " + Tilloro.Version());
        IntPtr printer = Tilloro.TlOpenUriA(args[0]);
        if (printer == IntPtr.Zero)
        {
            Console.Error.WriteLine("cannot open " + args[0] + ": " + Tilloro.LastErrorMessage());
            return 1;
        }
        try
        {
            byte[] receipt = Encoding.ASCII.GetBytes("\u001b@Hello from C#\n\u001dVB\u0003");
            int written = Tilloro.TlWrite(printer, receipt, receipt.Length);
            if (written != receipt.Length)
            {
                Console.Error.WriteLine("write failed: " + Tilloro.LastErrorMessage());
                return 1;
            }
            Tilloro.PrinterStatus status;
            if (Tilloro.TlQueryStatus(printer, 2000, out status) <= 0)
            {
                Console.Error.WriteLine("no status: " + Tilloro.LastErrorMessage());
                return 1;
            }
            Console.WriteLine("printed " + written + " bytes; online: " + YesNo(status.Online) +
                              ", paper out: " + YesNo(status.PaperOut) +
                              ", cover open: " + YesNo(status.CoverOpen));
            return 0;
        }
        finally
        {
            Tilloro.TlClose(printer);
        }
    }
}
