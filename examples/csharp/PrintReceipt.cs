// Composes a receipt with the receipt library's C functions (P/Invoke),
// prints it through TilloroEx and waits until the printer says it printed.
//
//   mcs PrintReceipt.cs && mono PrintReceipt.exe tcp://127.0.0.1:9100 [logo.png]
//
// The same receipt as examples/c/print_receipt.c, byte for byte.
// On Windows TilloroReceipt.dll, TilloroEx.dll, Tilloro.dll and the MinGW
// runtime DLLs go beside the program, in a process of the DLLs' bitness.
// Strings are UTF-8: they are passed as bytes.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class Receipt
{
    const string Library = "TilloroReceipt";
    public const int StyleEmphasis = 1, StyleAlign = 7, AlignLeft = 0, AlignCenter = 1, AlignRight = 2;

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr TlReceiptCreate(byte[] profile);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern void TlReceiptFree(IntPtr receipt);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptStyle(IntPtr receipt, int style, int value);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptLine(IntPtr receipt, byte[] utf8);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptImageFile(IntPtr receipt, byte[] path, int width, int dither);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptColumns(IntPtr receipt, int count, int[] widths, int[] aligns);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    static extern int TlReceiptRow(IntPtr receipt, int count, IntPtr[] cells);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptRule(IntPtr receipt, byte[] fill);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptLeftRight(IntPtr receipt, byte[] left, byte[] right, byte[] fill);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptQr(IntPtr receipt, byte[] data, int moduleSize, int level);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptCut(IntPtr receipt, int partial, int feedLines);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlReceiptConfirm(IntPtr receipt, byte[] id);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr TlReceiptBytes(IntPtr receipt, out UIntPtr length);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr TlReceiptLastErrorMessage();

    public static byte[] Utf8(string s) { return Encoding.UTF8.GetBytes(s + "\0"); }

    // A row's cells as UTF-8 text in memory of their own, freed after the call.
    public static int Row(IntPtr receipt, params string[] cells)
    {
        IntPtr[] texts = new IntPtr[cells.Length];
        try
        {
            for (int i = 0; i < cells.Length; i++)
            {
                byte[] text = Utf8(cells[i]);
                texts[i] = Marshal.AllocHGlobal(text.Length);
                Marshal.Copy(text, 0, texts[i], text.Length);
            }
            return TlReceiptRow(receipt, cells.Length, texts);
        }
        finally
        {
            foreach (IntPtr text in texts) if (text != IntPtr.Zero) Marshal.FreeHGlobal(text);
        }
    }
    public static string Reason() { return Marshal.PtrToStringAnsi(TlReceiptLastErrorMessage()); }
}

static class Printer
{
    const string Library = "TilloroEx";

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr TlOpenUriA([MarshalAs(UnmanagedType.LPStr)] string uri);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlWrite(IntPtr stream, byte[] data, int length);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int TlWaitPrinted(IntPtr stream, byte[] id, int timeoutMs, IntPtr status);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern void TlClose(IntPtr stream);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr TlLastErrorMessage();

    public static string Reason() { return Marshal.PtrToStringAnsi(TlLastErrorMessage()); }
}

static class PrintReceipt
{
    static byte[] Compose(IntPtr r, string logo)
    {
        Receipt.TlReceiptStyle(r, Receipt.StyleAlign, Receipt.AlignCenter);
        if (logo != null && Receipt.TlReceiptImageFile(r, Receipt.Utf8(logo), 0, 0) != 0)
            Console.Error.WriteLine("no logo: " + Receipt.Reason());
        int failed = Receipt.TlReceiptStyle(r, Receipt.StyleEmphasis, 1)
            | Receipt.TlReceiptLine(r, Receipt.Utf8("TILLORO CAFÉ"))
            | Receipt.TlReceiptStyle(r, Receipt.StyleEmphasis, 0)
            | Receipt.TlReceiptStyle(r, Receipt.StyleAlign, Receipt.AlignLeft)
            | Receipt.TlReceiptColumns(r, 3, new[] { 2, 0, 6 },
                                       new[] { Receipt.AlignRight, Receipt.AlignLeft, Receipt.AlignRight })
            | Receipt.Row(r, "1", "Espresso", "2.40")
            | Receipt.Row(r, "1", "Croissant", "1.90")
            | Receipt.TlReceiptRule(r, Receipt.Utf8("-"))
            | Receipt.TlReceiptLeftRight(r, Receipt.Utf8("TOTAL"), Receipt.Utf8("4.30"), Receipt.Utf8("."))
            | Receipt.TlReceiptLine(r, Receipt.Utf8("Merci, à bientôt !"))
            | Receipt.TlReceiptQr(r, Receipt.Utf8("https://example.com/receipt/0001"), 6, 1)
            | Receipt.TlReceiptCut(r, 1, 3)
            | Receipt.TlReceiptConfirm(r, Receipt.Utf8("0001"));
        if (failed != 0) throw new InvalidOperationException(Receipt.Reason());
        UIntPtr length;
        IntPtr data = Receipt.TlReceiptBytes(r, out length);
        byte[] bytes = new byte[(int)length.ToUInt32()];
        Marshal.Copy(data, bytes, 0, bytes.Length);
        return bytes;
    }

    static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 2)
        {
            Console.Error.WriteLine("usage: PrintReceipt ADDRESS [LOGO.png]");
            return 2;
        }
        IntPtr receipt = Receipt.TlReceiptCreate(Receipt.Utf8("80mm"));
        byte[] job;
        try
        {
            job = Compose(receipt, args.Length == 2 ? args[1] : null);
        }
        catch (InvalidOperationException e)
        {
            Console.Error.WriteLine("cannot compose the receipt: " + e.Message);
            return 1;
        }
        finally
        {
            Receipt.TlReceiptFree(receipt);
        }
        IntPtr printer = Printer.TlOpenUriA(args[0]);
        if (printer == IntPtr.Zero)
        {
            Console.Error.WriteLine("cannot open " + args[0] + ": " + Printer.Reason());
            return 1;
        }
        bool printed = Printer.TlWrite(printer, job, job.Length) == job.Length
            && Printer.TlWaitPrinted(printer, Receipt.Utf8("0001"), 10000, IntPtr.Zero) == 1;
        if (printed) Console.WriteLine("printed " + job.Length + " bytes: the printer confirmed it");
        else Console.Error.WriteLine("not printed: " + Printer.Reason());
        Printer.TlClose(printer);
        return printed ? 0 : 1;
    }
}
