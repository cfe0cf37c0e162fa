// The C functions the assembly calls, declared once, and the text
// conversions between .NET strings and the libraries' text.
//
// Every function uses the C calling convention (TILLORO_CALL is __cdecl on
// every platform; the receipt library's functions have the compiler's
// default, which is cdecl too), so each DllImport says Cdecl: on 32-bit
// Windows the runtime's default (stdcall) would unbalance the stack.
//
// Text is converted here, by hand, rather than with UnmanagedType.LPUTF8Str,
// which .NET Standard 2.0 and Mono's 4.x profile do not all have:
//   - the receipt library and the returned reasons: UTF-8 on every platform;
//   - TilloroEx's wide functions (TlOpenUriW, TlApiInitW): wchar_t, UTF-16
//     on Windows and UTF-32 elsewhere, which TilloroEx turns into UTF-8;
//   - the spool's 8-bit text (directory, address): the platform's 8-bit
//     text (LPStr: the ANSI code page on Windows, UTF-8 on Mono elsewhere),
//     as TlSpoolOpen takes it.
//
// A C function the assembly does not call is named in LeftOut with the
// reason; the export-list check of the tests compares both with the
// libraries' export lists.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace TilloroEx
{
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeStatus
    {
        public int answered;
        public byte raw0, raw1, raw2, raw3;
        public int online, drawer, feedButton, coverOpen, paperNearEnd, paperOut;
        public int mechanicalError, autocutterError, unrecoverableError, recoverableError, error;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeUsbDeviceInfo
    {
        public int vendorId;
        public int productId;
        public IntPtr serialNumber;
        public IntPtr path;
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void NativeHotplugCallback(int eventId, IntPtr device, IntPtr user);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void NativeLogCallback(int level, IntPtr line, IntPtr user);

    internal static class NativeMethods
    {
        // Mono maps these names to libTilloroEx.so.1 and libTilloroReceipt.so.1
        // (TilloroEx.Net.dll.config); Windows loads TilloroEx.dll and
        // TilloroReceipt.dll from the program's folder or the DLL search path.
        internal const string TilloroExLibrary = "TilloroEx";
        internal const string ReceiptLibrary = "TilloroReceipt";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        // TilloroEx (src/api/flat_exports.h)
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlApiInitW(byte[] libraryPath);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern StreamSafeHandle TlOpenUriW(byte[] uri);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlRead(StreamSafeHandle stream, byte[] buffer, int length);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlWrite(StreamSafeHandle stream, byte[] data, int length);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern void TlClose(IntPtr stream);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern void TlAbandon(IntPtr stream);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlLastError();
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlLastErrorMessage();
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlQueryStatus(StreamSafeHandle stream, int timeoutMs, out NativeStatus status);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlPortStatus(StreamSafeHandle stream);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlWaitPrinted(StreamSafeHandle stream, byte[] id, int timeoutMs, out NativeStatus status);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlListPrinters();
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlProbeNetwork(byte[] range, ushort port, int timeoutMs);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlPrinterCount(IntPtr list);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlPrinterField(IntPtr list, int index, int field);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern void TlFreePrinterList(IntPtr list);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlHotplugStart(NativeHotplugCallback callback, IntPtr user);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern void TlHotplugStop(IntPtr monitor);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlVersion();
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern void TlSetLogCallback(NativeLogCallback callback, int level, IntPtr user);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlSpoolOpen([MarshalAs(UnmanagedType.LPStr)] string directory,
                                                  [MarshalAs(UnmanagedType.LPStr)] string address, int delivery);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlSpoolSubmit(SpoolSafeHandle spool, byte[] data, int length, byte[] id);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlSpoolState(SpoolSafeHandle spool, byte[] id);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlSpoolResolve(SpoolSafeHandle spool, byte[] id, int how);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlSpoolWait(SpoolSafeHandle spool, byte[] id, int timeoutMs);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern void TlSpoolClose(IntPtr spool);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern int TlSpoolJobAt(SpoolSafeHandle spool, int index, byte[] id);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlSpoolReason(SpoolSafeHandle spool, byte[] id);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlSpoolProblem(SpoolSafeHandle spool, int index);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlWatchStatus(StreamSafeHandle stream, int kinds, NativeStatusCallback callback, IntPtr user);
        [DllImport(TilloroExLibrary, CallingConvention = Cdecl)]
        internal static extern void TlUnwatchStatus(IntPtr watch);

        // The receipt library (receipt/TilloroReceipt.def)
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlReceiptCreate(byte[] profileName);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlReceiptCreateWithProfile(byte[] profileText);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlReceiptCreateFromProfileFile(byte[] path);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern void TlReceiptFree(IntPtr receipt);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptInitialize(ReceiptSafeHandle receipt);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptText(ReceiptSafeHandle receipt, byte[] utf8);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptLine(ReceiptSafeHandle receipt, byte[] utf8);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptStyle(ReceiptSafeHandle receipt, int style, int value);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptColumnsPerLine(ReceiptSafeHandle receipt);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptSetReplacement(ReceiptSafeHandle receipt, byte[] utf8);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptColumns(ReceiptSafeHandle receipt, int count, int[] widths, int[] aligns);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptRow(ReceiptSafeHandle receipt, int count, IntPtr[] cells);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptRule(ReceiptSafeHandle receipt, byte[] fill);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptRuleLine(ReceiptSafeHandle receipt, int line);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptTableBorder(ReceiptSafeHandle receipt, int line, int box);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptColumnLayout(ReceiptSafeHandle receipt, int column, int overflow, int verticalAlign);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptTableRule(ReceiptSafeHandle receipt);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptTableEnd(ReceiptSafeHandle receipt);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptCell(ReceiptSafeHandle receipt, byte[] utf8, int span, int align, int style);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptLeftRight(ReceiptSafeHandle receipt, byte[] left, byte[] right, byte[] fill);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptFeed(ReceiptSafeHandle receipt, int lines);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptCut(ReceiptSafeHandle receipt, int partial, int feedLines);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptDrawer(ReceiptSafeHandle receipt, int pin, int onMs, int offMs);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptQr(ReceiptSafeHandle receipt, byte[] data, int moduleSize, int level);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptPdf417(ReceiptSafeHandle receipt, byte[] data, int columns, int level, int moduleWidth);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptQrModel(ReceiptSafeHandle receipt, byte[] data, int model, int moduleSize, int level);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptPdf417Rows(ReceiptSafeHandle receipt, byte[] data, int columns, int rows, int level, int moduleWidth, int rowHeight);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptBarcode(ReceiptSafeHandle receipt, int type, byte[] data, int height, int moduleWidth, int hri);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptImageFile(ReceiptSafeHandle receipt, byte[] path, int width, int dither);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptImageData(ReceiptSafeHandle receipt, byte[] data, UIntPtr length, int width, int dither);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptImageGray(ReceiptSafeHandle receipt, byte[] pixels, int imageWidth, int imageHeight, int stride, int width, int dither);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptImageRgba(ReceiptSafeHandle receipt, byte[] pixels, int imageWidth, int imageHeight, int stride, int width, int dither);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptImageSettings(ReceiptSafeHandle receipt, double gamma, int threshold);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptConfirm(ReceiptSafeHandle receipt, byte[] id);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptMarkup(ReceiptSafeHandle receipt, byte[] document);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptMarkupWith(ReceiptSafeHandle receipt, byte[] document, byte[] json);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptRaw(ReceiptSafeHandle receipt, byte[] data, UIntPtr length);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlReceiptBytes(ReceiptSafeHandle receipt, out UIntPtr length);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptNoteCount(ReceiptSafeHandle receipt);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlReceiptNote(ReceiptSafeHandle receipt, int index);
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern int TlReceiptLastError();
        [DllImport(ReceiptLibrary, CallingConvention = Cdecl)]
        internal static extern IntPtr TlReceiptLastErrorMessage();

        const string OpenedByAddress = "an address opens every transport: Printer.Open calls TlOpenUriW";
        const string WideTwin = ".NET strings go through the wide twin, converted by hand for the platform's wchar_t";
        const string SendsItself = "for C callers that send DLE EOT themselves; Printer.QueryStatus asks and decodes";

        // The exported C functions the assembly does not call, and why.
        internal static readonly Dictionary<string, string> LeftOut = new Dictionary<string, string>
        {
            { "TlApiInitA", WideTwin + " (TlApiInitW)" },
            { "TlOpenUriA", WideTwin + " (TlOpenUriW)" },
            { "TlOpenCom", OpenedByAddress + " (serial:DEVICE?baud=N)" },
            { "TlOpenCom2", OpenedByAddress + " (serial:DEVICE?baud=N)" },
            { "TlOpenLpt", OpenedByAddress + " (lpt:DEVICE)" },
            { "TlOpenLpt2", OpenedByAddress + " (lpt:DEVICE)" },
            { "TlOpenNet", OpenedByAddress + " (tcp://HOST)" },
            { "TlOpenNet2", OpenedByAddress + " (tcp://HOST:PORT)" },
            { "TlOpenNet3", OpenedByAddress + " (tcp://HOST:PORT?timeout=MS)" },
            { "TlOpenUsb", OpenedByAddress + " (usb:)" },
            { "TlOpenUsbById", OpenedByAddress + " (usb://VVVV:PPPP)" },
            { "TlOpenQueueA", OpenedByAddress + " (queue:NAME)" },
            { "TlOpenQueueW", OpenedByAddress + " (queue:NAME)" },
            { "TlClearStatus", SendsItself },
            { "TlDecodeStatus", SendsItself },
        };

        // The receipt library's exported functions the assembly does not call, and why.
        internal static readonly Dictionary<string, string> ReceiptLeftOut = new Dictionary<string, string>
        {
        };
    }

    // Text in and out of the C functions.
    internal static class NativeText
    {
        static readonly bool WideIsUtf16 = Environment.OSVersion.Platform == PlatformID.Win32NT;

        // NUL-terminated UTF-8; null stays null (a NULL pointer).
        internal static byte[] Utf8(string text)
        {
            if (text == null) return null;
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // NUL-terminated wchar_t text: UTF-16 on Windows, UTF-32 elsewhere.
        internal static byte[] Wide(string text)
        {
            if (text == null) return null;
            Encoding encoding = WideIsUtf16 ? (Encoding)new UnicodeEncoding(false, false, true)
                                            : new UTF32Encoding(!BitConverter.IsLittleEndian, false, true);
            int unit = WideIsUtf16 ? 2 : 4;
            byte[] bytes = new byte[encoding.GetByteCount(text) + unit];
            encoding.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // The NUL-terminated UTF-8 at pointer; null for NULL.
        internal static string FromUtf8(IntPtr pointer)
        {
            if (pointer == IntPtr.Zero) return null;
            int length = 0;
            while (Marshal.ReadByte(pointer, length) != 0) length++;
            byte[] bytes = new byte[length];
            Marshal.Copy(pointer, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        // The text of a NUL-terminated id buffer (ASCII).
        internal static string FromBuffer(byte[] buffer)
        {
            int length = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }
    }
}
