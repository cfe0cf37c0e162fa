// The .NET binding's tests: real libraries, the build tree's virtual
// printer on 127.0.0.1, the one export lists of the source tree.
//
//   mono BindingTests.exe SOURCE_DIR     (ctest runs it with
//   TILLORO_VIRTUAL_PRINTER naming the virtual printer program)
//
// Prints one line per test and "N passed, N failed"; exits 1 when any failed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using TilloroEx;

sealed class Failure : Exception
{
    public Failure(string message) : base(message) { }
}

static class Check
{
    public static void That(bool condition, string what)
    {
        if (!condition) throw new Failure(what);
    }

    public static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Failure(what + ": expected " + expected + ", got " + actual);
    }

    public static TilloroException Throws(Action action, string what)
    {
        try
        {
            action();
        }
        catch (TilloroException e)
        {
            return e;
        }
        throw new Failure(what + ": no TilloroException");
    }

    public static bool Contains(byte[] haystack, byte[] needle)
    {
        for (int i = 0; i + needle.Length <= haystack.Length; i++)
        {
            int j = 0;
            while (j < needle.Length && haystack[i + j] == needle[j]) j++;
            if (j == needle.Length) return true;
        }
        return false;
    }

    // Each character as the byte of its code (all below 256).
    public static byte[] Bytes(string text)
    {
        return text.Select(c => checked((byte)c)).ToArray();
    }

    public static bool StartsWith(byte[] data, byte[] prefix)
    {
        return data.Length >= prefix.Length && data.Take(prefix.Length).SequenceEqual(prefix);
    }
}

// tilloro-virtual-printer on 127.0.0.1, on a port of its own choosing,
// recording each job (once its connection closes) in a folder.
sealed class VirtualPrinter : IDisposable
{
    readonly Process process;
    public readonly string Directory;
    public readonly int Port;
    readonly int controlPort = -1;

    public VirtualPrinter(params string[] options)
    {
        string program = Environment.GetEnvironmentVariable("TILLORO_VIRTUAL_PRINTER");
        if (string.IsNullOrEmpty(program))
            throw new Failure("TILLORO_VIRTUAL_PRINTER names no virtual printer program (run the tests through ctest)");
        Directory = Tests.TempDirectory("printer");
        string portFile = Path.Combine(Directory, "port");
        string controlFile = Path.Combine(Directory, "control-port");
        bool control = options.Contains("--control");
        if (control) options = options.Concat(new[] { "--control-port-file", "\"" + controlFile + "\"" }).ToArray();
        var start = new ProcessStartInfo(program,
            "--port 0 --port-file \"" + portFile + "\" --record \"" + Directory + "\" --quiet " + string.Join(" ", options))
        {
            UseShellExecute = false,
        };
        process = Process.Start(start);
        var deadline = DateTime.UtcNow.AddSeconds(10);
        Func<string, bool> written = file => File.Exists(file) && File.ReadAllText(file).Trim().Length > 0;
        while (!written(portFile) || (control && !written(controlFile)))
        {
            if (process.HasExited || DateTime.UtcNow > deadline)
                throw new Failure("the virtual printer did not start");
            Thread.Sleep(50);
        }
        Port = int.Parse(File.ReadAllText(portFile).Trim());
        if (control) controlPort = int.Parse(File.ReadAllText(controlFile).Trim());
    }

    // Changes the printer's state with a control line ("paper-out",
    // "reboot", ...; started with "--control", "0").
    public void Control(string line)
    {
        Check.That(controlPort > 0, "started without --control");
        using (var client = new TcpClient("127.0.0.1", controlPort))
        using (var stream = client.GetStream())
        using (var reader = new StreamReader(stream, Encoding.ASCII))
        {
            byte[] request = Encoding.ASCII.GetBytes(line + "\n");
            stream.Write(request, 0, request.Length);
            string answer = reader.ReadLine();
            Check.Equal("ok", answer, "the control port's answer to " + line);
        }
    }

    public string Address { get { return "tcp://127.0.0.1:" + Port; } }

    public byte[] WaitForJob()
    {
        var deadline = DateTime.UtcNow.AddSeconds(10);
        while (DateTime.UtcNow < deadline)
        {
            string[] jobs = System.IO.Directory.GetFiles(Directory, "job-*.bin");
            if (jobs.Length > 0)
            {
                Array.Sort(jobs, StringComparer.Ordinal);
                return File.ReadAllBytes(jobs[jobs.Length - 1]);
            }
            Thread.Sleep(50);
        }
        throw new Failure("the virtual printer recorded no job");
    }

    public void Dispose()
    {
        if (!process.HasExited) process.Kill();
        process.WaitForExit();
        process.Dispose();
    }
}

static class Tests
{
    // GS ( H fn 48 with the process id "0001": the print confirmation request.
    static readonly byte[] Confirm0001 = { 0x1d, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31 };
    // DLE EOT answers of a printer out of paper: offline (1), stopped at the
    // paper end (2), no error (3), paper sensors at the end (4).
    const string PaperOut = "26,50,18,114";

    static string source;
    static readonly List<string> temporary = new List<string>();

    public static string TempDirectory(string what)
    {
        string path = Path.Combine(Path.GetTempPath(), "tilloro-dotnet-" + what + "-" + Guid.NewGuid().ToString("N"));
        System.IO.Directory.CreateDirectory(path);
        temporary.Add(path);
        return path;
    }

    // The README's first receipt.
    static Receipt ReadmeReceipt()
    {
        return new Receipt("80mm")
            .Line("Grüße, ¡olé!")
            .LeftRight("TOTAL", "4.30", ".")
            .Qr("https://example.com/r/1")
            .Cut()
            .Confirm("0001");
    }

    static void ReadmeReceiptIsPrintedWithConfirmation()
    {
        using (var virtualPrinter = new VirtualPrinter())
        using (Receipt receipt = ReadmeReceipt())
        {
            byte[] bytes = receipt.Bytes();
            PrinterStatus status;
            using (Printer printer = Printer.Open(virtualPrinter.Address))
            {
                Check.Equal(bytes.Length, printer.Write(receipt), "bytes written");
                printer.WaitPrinted("0001", 10000);
                status = printer.QueryStatus();
                printer.Close();
            }
            byte[] job = virtualPrinter.WaitForJob();
            Check.That(Check.StartsWith(job, bytes), "the job begins with the receipt (then the status requests)");
            // In code page PC437, as the receipt library chose.
            Check.That(Check.Contains(job, new byte[] { 0x47, 0x72, 0x81, 0xe1, 0x65, 0x2c, 0x20, 0xad, 0x6f, 0x6c, 0x82, 0x21 }),
                       "the UTF-8 text reached the receipt library intact");
            Check.That(Check.Contains(job, Encoding.ASCII.GetBytes("TOTAL " + new string('.', 37) + " 4.30\n")), "left-right line");
            Check.That(bytes.Skip(bytes.Length - Confirm0001.Length).SequenceEqual(Confirm0001), "ends with the confirmation request");
            Check.Equal(0xF, status.Answered, "answered");
            Check.That(status.Raw.SequenceEqual(new byte[] { 0x12, 0x12, 0x12, 0x12 }), "raw replies");
            Check.Equal<bool?>(true, status.Online, "online");
            Check.Equal<bool?>(false, status.PaperOut, "paper out");
            Check.Equal<bool?>(false, status.CoverOpen, "cover open");
            Check.Equal<bool?>(false, status.Error, "error");
        }
    }

    // GS ( k with its two-byte length: one function of a QR code or PDF417 symbol.
    static byte[] SymbolCommand(string payload)
    {
        byte[] bytes = Check.Bytes(payload);
        return new byte[] { 0x1d, 0x28, 0x6b, (byte)bytes.Length, 0 }.Concat(bytes).ToArray();
    }

    static void NewerSymbolsReachThePrinterWithEachArgumentInItsPlace()
    {
        using (var virtualPrinter = new VirtualPrinter())
        using (Receipt receipt = Receipt.WithProfile("symbols = qr micro-qr pdf417 barcode gs1\n"))
        {
            receipt.Style(Style.SymbolSpacing, 0)
                   .Barcode(TilloroEx.Barcode.Code93, "TILLORO-93", 60, 2)
                   .QrModel("12345", QrModel.Micro, 5, 2)
                   .Pdf417Rows("TILLORO 0001", columns: 2, rows: 10, level: 5, moduleWidth: 3, rowHeight: 4)
                   .Cut();
            using (Printer printer = Printer.Open(virtualPrinter.Address))
            {
                printer.Write(receipt);
                printer.Close();
            }
            byte[] job = virtualPrinter.WaitForJob();
            Check.That(job.SequenceEqual(receipt.Bytes()), "the job is the receipt");
            // GS h height, GS w module width, GS k 72 (CODE93) with the data's length
            Check.That(Check.Contains(job, Check.Bytes("\x1dh\x3c\x1dw\x02\x1dk\x48\x0aTILLORO-93")), "the CODE93 barcode");
            // model 3 (micro QR), module size, level 2 (Q), the data
            Check.That(Check.Contains(job, new[] { "1A3\0", "1C\x05", "1E2", "1P012345" }.SelectMany(SymbolCommand).ToArray()),
                       "the micro QR code");
            // columns, rows, module width, row height, level 5, the data
            Check.That(Check.Contains(job, new[] { "0A\x02", "0B\x0a", "0C\x03", "0D\x04", "0E05", "0F\0", "0P0TILLORO 0001" }
                                               .SelectMany(SymbolCommand).ToArray()),
                       "the PDF417 symbol with its rows");
            Check.That(!Check.Contains(job, new byte[] { 0x1d, 0x4c }), "no spacing: no symbol moved in by its quiet zone (GS L)");
        }
    }

    // Four RGBA pixels, repeated: black, red with no alpha (white paper), grey 100 and black at
    // half alpha (grey 128), which gamma 0.5 lifts to 160 and 181, on either side of the threshold 170.
    static readonly byte[] RgbaPixels = Enumerable.Repeat(new byte[] { 0, 0, 0, 255, 255, 0, 0, 0, 100, 100, 100, 255, 0, 0, 0, 128 }, 4)
                                                  .SelectMany(pixels => pixels).ToArray();

    static void BoxedTableDoubleRuleAndRgbaImageAreTheirCommands()
    {
        using (var receipt = new Receipt("58mm"))
        {
            receipt.Columns(new[] { 10, 0, 6 }, new[] { Align.Left, Align.Left, Align.Right })
                   .TableBorder(LineStyle.Single, box: true)
                   .ColumnLayout(1, Overflow.Clip, VerticalAlign.Bottom)
                   .Cell("Item", span: 2, align: Align.Center, style: CellStyle.Emphasis).Cell("Sum")
                   .TableRule()
                   .Cell("2 x").Cell("Croissant aux amandes").Cell("11.90", style: CellStyle.Underline | CellStyle.Reverse)
                   .TableEnd()
                   .RuleLine(LineStyle.Double)
                   .ImageSettings(gamma: 0.5, threshold: 170)
                   .ImageRgba(RgbaPixels, 16, 1, 64, dither: Dither.Threshold);
            string across = new string('\u00c4', 10), spanned = new string('\u00c4', 12), last = new string('\u00c4', 6);
            // In code page PC437 (what the C calls make): the box, the heading centred over two
            // columns in bold, the long name cut, the underlined reverse cell, the double rule,
            // and GS v 0 of 2 bytes by 1 row of black, white, black, white.
            byte[] expected = Check.Bytes(
                "\u001b@\u00da" + across + "\u00c4" + spanned + "\u00c2" + last + "\u00bf\n" +
                "\u00b3         \u001bE\u0001Item\u001bE\u0000          \u00b3   Sum\u00b3\n" +
                "\u00c3" + across + "\u00c2" + spanned + "\u00c5" + last + "\u00b4\n" +
                "\u00b32 x       \u00b3Croissant au\u00b3 \u001b-\u0001\u001dB\u000111.90\u001b-\u0000\u001dB\u0000\u00b3\n" +
                "\u00c0" + across + "\u00c1" + spanned + "\u00c1" + last + "\u00d9\n" +
                new string('\u00cd', 32) + "\n" +
                "\u001dv0\u0000\u0002\u0000\u0001\u0000\u00aa\u00aa");
            byte[] bytes = receipt.Bytes();
            Check.That(bytes.SequenceEqual(expected), "the receipt's bytes: " + BitConverter.ToString(bytes));

            int before = bytes.Length;
            Check.Equal(ErrorCode.BadArgument, Check.Throws(() => receipt.Cell("x", span: 4), "a cell past the last column").Code,
                        "a cell past the last column");
            Check.Equal(ErrorCode.BadArgument, Check.Throws(() => receipt.ImageSettings(gamma: 11), "gamma 11").Code, "gamma 11");
            Check.Equal(before, receipt.Bytes().Length, "a failed call adds nothing");
            try
            {
                receipt.ImageRgba(RgbaPixels, 17, 1, 68);
                throw new Failure("a short RGBA buffer is refused");
            }
            catch (ArgumentException) { }
        }
    }

    static void WaitPrintedAsyncCompletesWhenPrinted()
    {
        using (var virtualPrinter = new VirtualPrinter())
        using (Receipt receipt = ReadmeReceipt())
        using (Printer printer = Printer.Open(virtualPrinter.Address))
        {
            printer.Write(receipt);
            Check.That(printer.WaitPrintedAsync("0001", 10000).Wait(20000), "the task finished");
        }
    }

    static void PaperOutIsReportedWithItsReason()
    {
        using (var virtualPrinter = new VirtualPrinter("--status", PaperOut))
        using (Receipt receipt = ReadmeReceipt())
        using (Printer printer = Printer.Open(virtualPrinter.Address))
        {
            printer.Write(receipt);
            TilloroException e = Check.Throws(() => printer.WaitPrinted("0001", 1500), "WaitPrinted");
            Check.Equal(ErrorCode.TimedOut, e.Code, "code");
            Check.That(e.Reason.Contains("paper out") && e.Message == e.Reason, "reason: " + e.Reason);
            Check.That(e.Status != null && e.Status.PaperOut == true, "the status the wait saw");
            // The async form carries the same exception.
            var task = printer.WaitPrintedAsync("0001", 1500);
            try { task.Wait(); throw new Failure("the task succeeded"); }
            catch (AggregateException wrapped)
            {
                var inner = wrapped.InnerException as TilloroException;
                Check.That(inner != null && inner.Reason.Contains("paper out"), "the task's exception");
            }
            PrinterStatus status = printer.QueryStatus();
            Check.Equal<bool?>(true, status.PaperOut, "paper out");
            Check.Equal<bool?>(false, status.Online, "online");
        }
    }

    // The --paper-out start state: the printer takes the job and prints nothing.
    static void PaperOutStartStateHoldsTheReceipt()
    {
        using (var virtualPrinter = new VirtualPrinter("--paper-out"))
        using (Receipt receipt = ReadmeReceipt())
        using (Printer printer = Printer.Open(virtualPrinter.Address))
        {
            printer.Write(receipt);
            TilloroException e = Check.Throws(() => printer.WaitPrinted("0001", 1500), "WaitPrinted");
            Check.That(e.Reason.Contains("paper out"), "reason: " + e.Reason);
        }
    }

    // The next event a StatusChanged handler put in events.
    static StatusChangedEventArgs NextEvent(System.Collections.Concurrent.BlockingCollection<StatusChangedEventArgs> events,
                                            string what)
    {
        StatusChangedEventArgs e;
        if (!events.TryTake(out e, 5000)) throw new Failure("no status event within 5 s: " + what);
        return e;
    }

    static void StatusChangedTellsEachChangeAndTheLostConnection()
    {
        using (var virtualPrinter = new VirtualPrinter("--control", "0"))
        using (Printer printer = Printer.Open(virtualPrinter.Address))
        {
            var events = new System.Collections.Concurrent.BlockingCollection<StatusChangedEventArgs>();
            int handlerThread = -1;
            object seenSender = null;
            EventHandler<StatusChangedEventArgs> handler = (sender, e) =>
            {
                seenSender = sender;
                handlerThread = Thread.CurrentThread.ManagedThreadId;
                events.Add(e);
            };
            printer.StatusChanged += handler;
            GC.Collect();  // the callback is not the collector's to take
            GC.WaitForPendingFinalizers();
            StatusChangedEventArgs first = NextEvent(events, "the current status");
            Check.Equal(StatusEvent.Changed, first.Event, "first event");
            Check.That(first.Pushed && first.Error == null, "pushed, no error");
            Check.Equal<bool?>(true, first.Status.Online, "online");
            Check.That(handlerThread != Thread.CurrentThread.ManagedThreadId, "on a thread of the library");
            Check.That(seenSender == printer, "the sender is the printer");

            virtualPrinter.Control("paper-out");
            StatusChangedEventArgs paperOut = NextEvent(events, "paper out");
            Check.Equal<bool?>(true, paperOut.Status.PaperOut, "paper out");
            Check.Equal<bool?>(true, printer.QueryStatus().PaperOut, "QueryStatus from what the watch learnt");
            virtualPrinter.Control("cover-open");
            Check.Equal<bool?>(true, NextEvent(events, "cover open").Status.CoverOpen, "cover open");

            virtualPrinter.Control("reboot");  // every connection dropped without a word
            StatusChangedEventArgs lost = NextEvent(events, "the lost connection");
            Check.Equal(StatusEvent.Disconnected, lost.Event, "event");
            Check.Equal<bool?>(null, lost.Status.Online, "nothing known");
            Check.That(lost.Error != null && lost.Error.Code == ErrorCode.Disconnected, "the error's code");
            Check.That(lost.Error.Reason.Contains("the connection was lost"), "reason: " + lost.Error.Reason);
            printer.StatusChanged -= handler;
        }
    }

    static void RemovingTheLastHandlerEndsTheWatch()
    {
        using (var virtualPrinter = new VirtualPrinter("--control", "0"))
        using (Printer printer = Printer.Open(virtualPrinter.Address))
        {
            var events = new System.Collections.Concurrent.BlockingCollection<StatusChangedEventArgs>();
            var others = new System.Collections.Concurrent.BlockingCollection<StatusChangedEventArgs>();
            EventHandler<StatusChangedEventArgs> one = (sender, e) => events.Add(e);
            EventHandler<StatusChangedEventArgs> two = (sender, e) => others.Add(e);
            printer.WatchedKinds = PushKinds.Paper;
            printer.StatusChanged += one;
            NextEvent(events, "the current status");
            printer.StatusChanged += two;  // joins the same watch: no second current status
            virtualPrinter.Control("near-end");
            Check.Equal<bool?>(true, NextEvent(events, "near end").Status.PaperNearEnd, "near end");
            Check.Equal<bool?>(true, NextEvent(others, "near end").Status.PaperNearEnd, "near end, second handler");
            printer.StatusChanged -= one;
            printer.StatusChanged -= two;
            virtualPrinter.Control("paper-out");
            StatusChangedEventArgs late;
            Check.That(!events.TryTake(out late, 500) && !others.TryTake(out late, 10), "no event after the last handler left");

            // A new handler starts a new watch; closing the printer ends it.
            printer.StatusChanged += one;
            Check.Equal<bool?>(true, NextEvent(events, "the current status again").Status.PaperOut, "paper out");
            printer.Close();
            virtualPrinter.Control("paper-in");
            Check.That(!events.TryTake(out late, 500), "no event after the close");
        }
    }

    // examples/csharp/WatchStatus.cs, built beside the tests.
    static void TheWatchExampleTellsEachChangeAndTheLostConnection()
    {
        string example = Environment.GetEnvironmentVariable("TILLORO_WATCH_STATUS_EXAMPLE");
        Check.That(!string.IsNullOrEmpty(example), "TILLORO_WATCH_STATUS_EXAMPLE names no example (run through ctest)");
        using (var virtualPrinter = new VirtualPrinter("--control", "0"))
        {
            var start = new ProcessStartInfo("mono", "\"" + example + "\" " + virtualPrinter.Address + " 30")
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            using (Process child = Process.Start(start))
            {
                try
                {
                    string first = child.StandardOutput.ReadLine() ?? "";
                    Check.That(first.EndsWith(" online"), "the first line: " + first);
                    virtualPrinter.Control("paper-out");
                    string second = child.StandardOutput.ReadLine() ?? "";
                    Check.That(second.EndsWith(" offline, paper out"), "the second line: " + second);
                    virtualPrinter.Control("reboot");
                    Check.That(child.WaitForExit(10000), "the example ended");
                    Check.Equal(1, child.ExitCode, "exit code");
                    string errors = child.StandardError.ReadToEnd();
                    Check.That(errors.Contains("the connection was lost: "), "its error: " + errors);
                }
                finally
                {
                    if (!child.HasExited) child.Kill();
                }
            }
        }
    }

    static void ReadReturnsThePrintersReply()
    {
        using (var virtualPrinter = new VirtualPrinter())
        using (Printer printer = Printer.Open(virtualPrinter.Address + "?timeout=3000"))
        {
            printer.Write(new byte[] { 0x10, 0x04, 0x01 });  // DLE EOT 1
            byte[] reply = printer.Read(16);
            Check.That(reply.SequenceEqual(new byte[] { 0x12 }), "DLE EOT 1 answer: " + BitConverter.ToString(reply));
            printer.Close();
            try { printer.Read(); throw new Failure("a read after the close"); }
            catch (ObjectDisposedException) { }
        }
    }

    static int ClosedPort()
    {
        var listener = new TcpListener(IPAddress.Loopback, 0);
        listener.Start();
        int port = ((IPEndPoint)listener.LocalEndpoint).Port;
        listener.Stop();
        return port;
    }

    static void OpenFailuresCarryCodeAndReason()
    {
        var cases = new[]
        {
            new { Address = "tcp://127.0.0.1:" + ClosedPort() + "?timeout=2000", Code = ErrorCode.Refused, Quoted = (string)null },
            new { Address = "tcp://127.0.0.1:99999", Code = ErrorCode.BadArgument, Quoted = "99999" },
            new { Address = "nonsense:Grüße", Code = ErrorCode.BadArgument, Quoted = "Grüße" },
        };
        foreach (var c in cases)
        {
            TilloroException e = Check.Throws(() => Printer.Open(c.Address).Dispose(), c.Address);
            Check.Equal(c.Code, e.Code, c.Address);
            Check.That(e.Reason.Length > 0 && (c.Quoted == null || e.Reason.Contains(c.Quoted)),
                       c.Address + ": reason " + e.Reason);
        }
    }

    static void ReceiptBuilderAndItsErrors()
    {
        using (var receipt = new Receipt("58mm"))
        {
            Check.Equal(32, receipt.ColumnsPerLine, "58mm columns");
            receipt.Style(Style.Width, 2);
            Check.Equal(16, receipt.ColumnsPerLine, "double width");
            receipt.Style(Style.Width, 1)
                   .Columns(new[] { 2, 0, 6 }, new[] { Align.Right, Align.Left, Align.Right })
                   .Row("1", "Café crème", "2.40")
                   .Rule()
                   .Replacement("*")
                   .Line("\ue000")  // private use: no code page has it and no font draws it
                   .Barcode(TilloroEx.Barcode.Ean13, "4006381333931")
                   .ImageGray(Enumerable.Repeat((byte)0, 64).ToArray(), 8, 8, 8)
                   .Raw(new byte[] { 0x1b, 0x40 });
            byte[] bytes = receipt.Bytes();
            Check.That(Check.Contains(bytes, Check.Bytes(" 1 Caf\x82 cr\x8ame")), "the row in PC437");
            Check.That(receipt.Notes().Any(n => n.Contains("U+E000")), "a note on the replaced character: " +
                       string.Join(" | ", receipt.Notes()));
            Check.That(Check.Contains(bytes, new byte[] { 0x2a, 0x0a }), "the replacement");

            int before = receipt.Bytes().Length;
            var cases = new Action[]
            {
                () => receipt.Confirm("12345"),
                () => receipt.Style(Style.Width, 9),
                () => receipt.Barcode(TilloroEx.Barcode.Ean13, "4006381333932"),
                () => receipt.ImageFile("/nonexistent/logo.png"),
                () => receipt.QrModel("x", (QrModel)7),
                () => receipt.QrModel("x", QrModel.Micro, 4, 3),  // micro QR has no H
                () => receipt.Pdf417Rows("x", rows: 91),
            };
            foreach (Action call in cases)
            {
                TilloroException e = Check.Throws(call, "a bad call");
                Check.That(e.Code == ErrorCode.BadArgument || e.Code == ErrorCode.NotFound, "code " + e.Code);
                Check.That(e.Reason.Length > 0, "a reason");
            }
            Check.Equal(before, receipt.Bytes().Length, "a failed call adds nothing");
        }
        TilloroException unknown = Check.Throws(() => new Receipt("99mm"), "an unknown profile");
        Check.Equal(ErrorCode.BadArgument, unknown.Code, "unknown profile");
        foreach (string kanji in new[] { "80mm-jp", "80mm-cn", "80mm-tw", "80mm-kr" })
            using (var profile = new Receipt(kanji)) Check.Equal(48, profile.ColumnsPerLine, kanji);
        using (var custom = Receipt.WithProfile("columns-a = 42\n"))
            Check.Equal(42, custom.ColumnsPerLine, "a profile as text");
    }

    static void MarkupDocumentsAndTheirErrors()
    {
        using (var receipt = new Receipt("80mm"))
        {
            receipt.MarkupWith("{{item}} | {{price}}", "{\"item\": \"Café\", \"price\": 2.4}")
                   .MarkupWith("|{{note}}", "{\"note\": \"^not big^\"}");
            byte[] bytes = receipt.Bytes();
            Check.That(Check.Contains(bytes, Check.Bytes("Caf\x82" + new string(' ', 41) + "2.4\n")), "the filled line in PC437");
            Check.That(Check.Contains(bytes, Encoding.ASCII.GetBytes("^not big^\n")), "a value is never markup");
            int before = receipt.Bytes().Length;
            var cases = new[]
            {
                new { Call = (Action)(() => receipt.Markup("fine\n{ colour: red }")), Reason = "line 2, column 3: unknown key \"colour\"" },
                new { Call = (Action)(() => receipt.MarkupWith("{{missing}}", "{}")), Reason = "missing" },
                new { Call = (Action)(() => receipt.MarkupWith("x", "[1]")), Reason = "" },
            };
            foreach (var c in cases)
            {
                TilloroException e = Check.Throws(c.Call, "a bad document");
                Check.Equal(ErrorCode.BadArgument, e.Code, "code");
                Check.That(e.Reason.Length > 0 && e.Reason.Contains(c.Reason), "reason: " + e.Reason);
            }
            Check.Equal(before, receipt.Bytes().Length, "a failed document adds nothing");
            using (var plain = new Receipt("80mm").Markup("^TOTAL | 4.30\n=")) Check.That(plain.Bytes().Length > 0, "a document");
        }
    }

    static void SpoolPrintsAndTracksJobs()
    {
        using (var virtualPrinter = new VirtualPrinter())
        {
            string directory = Path.Combine(TempDirectory("spool"), "till1");
            string id;
            using (Receipt receipt = new Receipt().Line("spooled").Cut())
            using (Spool spool = Spool.Open(directory, virtualPrinter.Address))
            {
                id = spool.Submit(receipt);
                Check.That(id.Length > 0 && id.Length < 32, "an id: " + id);
                Check.Equal(JobState.Printed, spool.Wait(id, 20000), "the job's state after the wait");
                Check.Equal(JobState.Printed, spool.State(id), "the job's state");
                Check.That(spool.Jobs().Any(j => j.Id == id && j.State == JobState.Printed), "listed");
                Check.Equal(0, spool.Problems().Count, "no problems");
                TilloroException e = Check.Throws(() => spool.State("no-such-job"), "an unknown id");
                Check.That(e.Reason.Length > 0, "a reason");
                TilloroException resolve = Check.Throws(() => spool.Resolve(id, Resolution.Drop), "dropping a printed job");
                Check.That(resolve.Reason.Length > 0, "why it cannot be dropped");
            }
            Check.That(Check.Contains(virtualPrinter.WaitForJob(), Encoding.ASCII.GetBytes("spooled\n")), "printed");
            // Without an address: submitted and read, never sent; the
            // earlier job is still there.
            using (Spool spool = Spool.Open(directory))
            {
                string queued = spool.Submit(new byte[] { 0x41, 0x0a });
                Check.Equal(JobState.Queued, spool.State(queued), "queued");
                Check.Equal(JobState.Printed, spool.State(id), "the earlier job");
                spool.Resolve(queued, Resolution.Drop);
                Check.Equal(JobState.Dropped, spool.State(queued), "dropped");
            }
            Check.Equal(ErrorCode.BadArgument, Check.Throws(() => Spool.Open(directory, "queue:Receipts"), "a queue").Code,
                        "a print queue answers no confirmation");
        }
    }

    static void ProbeFindsThePrinterOnLoopback()
    {
        using (var virtualPrinter = new VirtualPrinter())
        {
            IList<PrinterInfo> found = Library.ProbeNetwork("127.0.0.1/32", (ushort)virtualPrinter.Port, 2000);
            Check.Equal(1, found.Count, "hosts found");
            Check.Equal("tcp", found[0].Kind, "kind");
            Check.That(found[0].Address.StartsWith("tcp://127.0.0.1"), "address " + found[0].Address);
            using (Printer printer = Printer.Open(found[0].Address.Contains(":" + virtualPrinter.Port)
                                                      ? found[0].Address : virtualPrinter.Address))
                printer.QueryStatus();
        }
        Check.Equal(ErrorCode.BadArgument, Check.Throws(() => Library.ProbeNetwork("10.0.0.0/8"), "too large").Code, "range");
        Library.ListPrinters();  // what this machine has; it must not fail
        Check.That(Regex.IsMatch(Library.Version, @"^\d+\.\d+\.\d+$"), "version " + Library.Version);
    }

    static void LogCallbackGetsTheLinesOnEveryThread()
    {
        var lines = new List<string>();
        Library.SetLogCallback((level, line) => { lock (lines) lines.Add(line); });
        try
        {
            Check.Throws(() => Printer.Open("tcp://127.0.0.1:" + ClosedPort() + "?timeout=2000"), "refused");
            var thread = new Thread(() => { try { Printer.Open("nonsense:x"); } catch (TilloroException) { } });
            thread.Start();
            thread.Join();
            GC.Collect();  // the callback is not the collector's to take
            GC.WaitForPendingFinalizers();
            Check.Throws(() => Printer.Open("nonsense:y"), "bad address");
        }
        finally
        {
            Library.SetLogCallback(null);
        }
        lock (lines)
        {
            Check.That(lines.Count >= 3 && lines.All(l => l.StartsWith("tilloro")), "lines: " + string.Join(" | ", lines));
            Check.That(lines.Any(l => l.Contains("nonsense:x")) && lines.Any(l => l.Contains("nonsense:y")), "each failure");
        }
        int count = lines.Count;
        Check.Throws(() => Printer.Open("nonsense:z"), "bad address");
        Check.Equal(count, lines.Count, "no lines after null");
    }

    static void HotplugMonitorStartsAndStops()
    {
        var events = new List<UsbDeviceEventArgs>();
        for (int round = 0; round < 3; round++)
        {
            using (new UsbMonitor(e => { lock (events) events.Add(e); }))
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
                Thread.Sleep(50);
            }
        }
        lock (events) Check.That(events.All(e => e.Event == UsbEvent.Arrived || e.Event == UsbEvent.Removed), "events");
    }

    // Real udev events from umockdev's test bed reach the handler with the
    // device (its structure read across the boundary): run in a process of
    // its own, under LD_PRELOAD=libumockdev-preload.so.0, which must be
    // there from the start.
    static void HotplugEventsCarryTheDevice()
    {
        if (Environment.GetEnvironmentVariable("TILLORO_HOTPLUG_EVENTS") == "0")
            return;  // built without hot-plug events (TILLORO_WITH_HOTPLUG=OFF)
        var start = new ProcessStartInfo("mono", "--debug \"" + Assembly.GetExecutingAssembly().Location + "\" --hotplug-events")
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
        };
        start.EnvironmentVariables["LD_PRELOAD"] = "libumockdev-preload.so.0";
        using (Process child = Process.Start(start))
        {
            string output = child.StandardOutput.ReadToEnd();
            string errors = child.StandardError.ReadToEnd();
            Check.That(child.WaitForExit(60000), "the event process ended");
            Check.Equal(0, child.ExitCode, "the event process: " + errors);
            Check.Equal("Arrived 04b8:0e15 J7 GF&1 /sys/devices/usb1/1-1\nRemoved 04b8:0e15 J7 GF&1 /sys/devices/usb1/1-1\n",
                        output, "the events");
        }
    }

    static class Umockdev
    {
        const string Library = "libumockdev.so.0";
        [DllImport(Library)] public static extern IntPtr umockdev_testbed_new();
        [DllImport(Library)] public static extern int umockdev_in_mock_environment();
        [DllImport(Library)] public static extern int umockdev_testbed_add_from_string(IntPtr testbed, string data, IntPtr error);
        [DllImport(Library)] public static extern void umockdev_testbed_uevent(IntPtr testbed, string devicePath, string action);
    }

    // The child of HotplugEventsCarryTheDevice: prints one line per event.
    static int ReportHotplugEvents()
    {
        IntPtr testbed = Umockdev.umockdev_testbed_new();
        if (Umockdev.umockdev_in_mock_environment() == 0)
        {
            Console.Error.WriteLine("libumockdev-preload is not active");
            return 1;
        }
        const string device = "/sys/devices/usb1/1-1";
        if (Umockdev.umockdev_testbed_add_from_string(testbed,
                "P: /devices/usb1/1-1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
                "A: idVendor=04b8\nA: idProduct=0e15\nA: serial=J7 GF&1\n\n", IntPtr.Zero) == 0)
        {
            Console.Error.WriteLine("umockdev took no device");
            return 1;
        }
        var events = new System.Collections.Concurrent.BlockingCollection<UsbDeviceEventArgs>();
        var received = new List<UsbDeviceEventArgs>();
        using (new UsbMonitor(e => events.Add(e)))
        {
            // The monitor listens a moment after it starts: announce the
            // printer until it is heard ("bind": kernels since 4.14; on an
            // older one the monitor takes the "add"), then pull it out.
            UsbDeviceEventArgs first = null;
            for (int i = 0; i < 100 && first == null; i++)
            {
                Umockdev.umockdev_testbed_uevent(testbed, device, "add");
                Umockdev.umockdev_testbed_uevent(testbed, device, "bind");
                events.TryTake(out first, 100);
            }
            if (first == null)
            {
                Console.Error.WriteLine("no arrival heard");
                return 1;
            }
            Umockdev.umockdev_testbed_uevent(testbed, device, "remove");
            received.Add(first);
            UsbDeviceEventArgs next;
            while (received[received.Count - 1].Event != UsbEvent.Removed && events.TryTake(out next, 5000))
                received.Add(next);
        }
        foreach (UsbDeviceEventArgs e in received.Where((e, i) => i == 0 || e.Event != received[i - 1].Event))
            Console.Write("{0} {1:x4}:{2:x4} {3} {4}\n", e.Event, e.VendorId, e.ProductId, e.SerialNumber, e.Path);
        return 0;
    }

    // Every exported C function has a binding or a stated reason, and every
    // binding has the C function's parameter count.
    static void EveryExportedFunctionIsBoundOrLeftOut()
    {
        Type native = typeof(Printer).Assembly.GetType("TilloroEx.NativeMethods", true);
        var leftOut = (Dictionary<string, string>)native.GetField("LeftOut", BindingFlags.Static | BindingFlags.NonPublic).GetValue(null);
        var receiptLeftOut = (Dictionary<string, string>)native.GetField("ReceiptLeftOut", BindingFlags.Static | BindingFlags.NonPublic).GetValue(null);
        var bound = new Dictionary<string, Dictionary<string, int>> { { "TilloroEx", new Dictionary<string, int>() }, { "TilloroReceipt", new Dictionary<string, int>() } };
        foreach (MethodInfo method in native.GetMethods(BindingFlags.Static | BindingFlags.NonPublic))
        {
            var import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
            if (import == null) continue;
            Check.Equal(CallingConvention.Cdecl, import.CallingConvention, method.Name + " calling convention");
            bound[import.Value].Add(import.EntryPoint ?? method.Name, method.GetParameters().Length);
        }
        var exported = new Dictionary<string, Dictionary<string, int>>
        {
            { "TilloroEx", FlatFunctions() },
            { "TilloroReceipt", ReceiptFunctions() },
        };
        foreach (string library in exported.Keys)
        {
            var c = exported[library];
            var ours = bound[library];
            var reasons = library == "TilloroEx" ? leftOut : receiptLeftOut;
            Check.That(c.Count > 20, library + ": the export list was read");
            var missing = c.Keys.Where(n => !ours.ContainsKey(n) && !reasons.ContainsKey(n)).OrderBy(n => n).ToList();
            Check.That(missing.Count == 0, library + ": exported without a binding or a reason in LeftOut: " + string.Join(", ", missing));
            var unknown = ours.Keys.Concat(reasons.Keys).Where(n => !c.ContainsKey(n)).ToList();
            Check.That(unknown.Count == 0, library + ": bound or left out but not exported: " + string.Join(", ", unknown));
            Check.That(!ours.Keys.Intersect(reasons.Keys).Any(), library + ": both bound and left out");
            Check.That(reasons.Values.All(r => r.Trim().Length > 0), "every reason says something");
            var wrong = ours.Where(p => p.Value != c[p.Key]).Select(p => p.Key + " " + p.Value + "/" + c[p.Key]).ToList();
            Check.That(wrong.Count == 0, library + ": parameter counts (binding/C) differ: " + string.Join(", ", wrong));
        }
    }

    static int CountParameters(string parameters)
    {
        parameters = parameters.Trim();
        return parameters == "" || parameters == "void" ? 0 : parameters.Split(',').Length;
    }

    static Dictionary<string, int> FlatFunctions()
    {
        string text = File.ReadAllText(Path.Combine(source, "src/api/flat_exports.h"));
        var found = new Dictionary<string, int>();
        foreach (Match m in Regex.Matches(text, @"^\s*TILLORO_FLAT\((\w+), [^(]*\(([^)]*)\)", RegexOptions.Multiline))
            found[m.Groups[1].Value] = CountParameters(m.Groups[2].Value);
        return found;
    }

    static Dictionary<string, int> ReceiptFunctions()
    {
        string def = File.ReadAllText(Path.Combine(source, "receipt/TilloroReceipt.def"));
        string header = File.ReadAllText(Path.Combine(source, "include/TilloroReceipt.h"));
        var found = new Dictionary<string, int>();
        foreach (Match m in Regex.Matches(def, @"^\s+(TlReceipt\w+)\s*$", RegexOptions.Multiline))
        {
            string name = m.Groups[1].Value;
            Match declared = Regex.Match(header, @"TILLORO_RECEIPT_API[^;(]*\b" + name + @"\s*\(([^)]*)\)");
            Check.That(declared.Success, name + " is exported but not declared in TilloroReceipt.h");
            found[name] = CountParameters(declared.Groups[1].Value);
        }
        return found;
    }

    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "--hotplug-events") return ReportHotplugEvents();
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: BindingTests.exe SOURCE_DIR");
            return 2;
        }
        source = args[0];
        var tests = new List<KeyValuePair<string, Action>>
        {
            new KeyValuePair<string, Action>("the README's receipt is printed with confirmation", ReadmeReceiptIsPrintedWithConfirmation),
            new KeyValuePair<string, Action>("the newer symbols reach the printer with each argument in its place", NewerSymbolsReachThePrinterWithEachArgumentInItsPlace),
            new KeyValuePair<string, Action>("a boxed table, a double rule and an RGBA image are their commands", BoxedTableDoubleRuleAndRgbaImageAreTheirCommands),
            new KeyValuePair<string, Action>("WaitPrintedAsync completes when printed", WaitPrintedAsyncCompletesWhenPrinted),
            new KeyValuePair<string, Action>("paper out is reported with its reason", PaperOutIsReportedWithItsReason),
            new KeyValuePair<string, Action>("a printer started out of paper holds the receipt", PaperOutStartStateHoldsTheReceipt),
            new KeyValuePair<string, Action>("StatusChanged tells each change and the lost connection", StatusChangedTellsEachChangeAndTheLostConnection),
            new KeyValuePair<string, Action>("removing the last handler ends the watch", RemovingTheLastHandlerEndsTheWatch),
            new KeyValuePair<string, Action>("the watch example tells each change and the lost connection", TheWatchExampleTellsEachChangeAndTheLostConnection),
            new KeyValuePair<string, Action>("Read returns the printer's reply", ReadReturnsThePrintersReply),
            new KeyValuePair<string, Action>("open failures carry code and reason", OpenFailuresCarryCodeAndReason),
            new KeyValuePair<string, Action>("the receipt builder and its errors", ReceiptBuilderAndItsErrors),
            new KeyValuePair<string, Action>("ReceiptLine documents and their errors", MarkupDocumentsAndTheirErrors),
            new KeyValuePair<string, Action>("the spool prints and tracks jobs", SpoolPrintsAndTracksJobs),
            new KeyValuePair<string, Action>("a probe finds the printer on loopback", ProbeFindsThePrinterOnLoopback),
            new KeyValuePair<string, Action>("the log callback gets the lines on every thread", LogCallbackGetsTheLinesOnEveryThread),
            new KeyValuePair<string, Action>("the hot-plug monitor starts and stops", HotplugMonitorStartsAndStops),
            new KeyValuePair<string, Action>("hot-plug events carry the device", HotplugEventsCarryTheDevice),
            new KeyValuePair<string, Action>("every exported function is bound or left out", EveryExportedFunctionIsBoundOrLeftOut),
        };
        int passed = 0, failed = 0;
        foreach (var test in tests)
        {
            try
            {
                test.Value();
                passed++;
                Console.WriteLine("PASS " + test.Key);
            }
            catch (Exception e)
            {
                failed++;
                Console.WriteLine("FAIL " + test.Key + ": " + (e is Failure ? e.Message : e.ToString()));
            }
        }
        foreach (string path in temporary)
        {
            try { System.IO.Directory.Delete(path, true); } catch (IOException) { }
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
