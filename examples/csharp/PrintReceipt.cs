// Composes a receipt, prints it and waits until the printer says it printed.
//
//   mcs -r:TilloroEx.Net.dll PrintReceipt.cs
//   MONO_PATH=<TilloroEx.Net.dll's folder> mono PrintReceipt.exe tcp://127.0.0.1:9100 [logo.png]
//
// The same receipt as examples/c/print_receipt.c, byte for byte, through the
// assembly TilloroEx.Net.dll (bindings/dotnet). On Windows TilloroEx.Net.dll,
// TilloroReceipt.dll, TilloroEx.dll, Tilloro.dll and the MinGW runtime DLLs go
// beside the program, in a process of the DLLs' bitness.
using System;
using TilloroEx;

static class PrintReceipt
{
    static Receipt Compose(string logo)
    {
        var r = new Receipt("80mm").Align(Align.Center);
        if (logo != null)
        {
            try { r.ImageFile(logo, 0, Dither.Threshold); }  // a logo that cannot be read is left out
            catch (TilloroException e) { Console.Error.WriteLine("no logo: " + e.Message); }
        }
        return r.Style(Style.Emphasis, true).Line("TILLORO CAFÉ").Style(Style.Emphasis, false)
            .Align(Align.Left)
            .Columns(new[] { 2, 0, 6 }, new[] { Align.Right, Align.Left, Align.Right })
            .Row("1", "Espresso", "2.40").Row("1", "Croissant", "1.90").Rule("-")
            .LeftRight("TOTAL", "4.30", ".").Line("Merci, à bientôt !")
            .Qr("https://example.com/receipt/0001", 6, 1)
            .Cut(true, 3).Confirm("0001");
    }

    static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 2)
        {
            Console.Error.WriteLine("usage: PrintReceipt ADDRESS [LOGO.png]");
            return 2;
        }
        Receipt receipt;
        try
        {
            receipt = Compose(args.Length == 2 ? args[1] : null);
        }
        catch (TilloroException e)
        {
            Console.Error.WriteLine("cannot compose the receipt: " + e.Message);
            return 1;
        }
        using (receipt)
        {
            try
            {
                using (Printer printer = Printer.Open(args[0]))
                {
                    int sent = printer.Write(receipt);
                    printer.WaitPrinted("0001", 10000);  // throws with the reason: "paper out", ...
                    Console.WriteLine("printed " + sent + " bytes: the printer confirmed it");
                }
                return 0;
            }
            catch (TilloroException e)  // e.Code is the TL_ERROR_... code, e.Message the reason
            {
                Console.Error.WriteLine("not printed: " + e.Message);
                return 1;
            }
        }
    }
}
