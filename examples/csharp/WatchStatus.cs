// Keeps a printer open and tells each change of its status as it happens.
//
//   mcs -r:TilloroEx.Net.dll WatchStatus.cs
//   MONO_PATH=<TilloroEx.Net.dll's folder> mono WatchStatus.exe tcp://127.0.0.1:9100 [SECONDS]
//
// Through the assembly TilloroEx.Net.dll (bindings/dotnet). The printer
// pushes its status (or, one that cannot, is asked every 2 s); the
// StatusChanged handler runs on a thread of the library, so it only hands
// each change to the main thread. Ends after SECONDS (default: 60), or with
// exit code 1 when the connection is lost.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Globalization;
using TilloroEx;

static class WatchStatus
{
    static string Words(PrinterStatus s)
    {
        var said = new List<string> { s.Online == true ? "online" : "offline" };
        if (s.PaperOut == true) said.Add("paper out");
        else if (s.PaperNearEnd == true) said.Add("paper near end");
        if (s.CoverOpen == true) said.Add("cover open");
        if (s.Error == true) said.Add("error");
        if (s.Drawer == true) said.Add("drawer pin high");
        return string.Join(", ", said);
    }

    static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 2)
        {
            Console.Error.WriteLine("usage: WatchStatus.exe ADDRESS [SECONDS]");
            return 2;
        }
        double seconds = args.Length == 2 ? double.Parse(args[1], CultureInfo.InvariantCulture) : 60;
        var changes = new BlockingCollection<StatusChangedEventArgs>();
        Printer printer;
        try
        {
            printer = Printer.Open(args[0]);
        }
        catch (TilloroException e)
        {
            Console.Error.WriteLine(args[0] + ": " + e.Reason);
            return 2;
        }
        using (printer)
        {
            try
            {
                printer.StatusChanged += (sender, e) => changes.Add(e);  // on the library's thread
            }
            catch (TilloroException e)
            {
                Console.Error.WriteLine(args[0] + ": " + e.Reason);
                return 1;
            }
            DateTime end = DateTime.UtcNow.AddSeconds(seconds);
            StatusChangedEventArgs change;
            while (changes.TryTake(out change, Math.Max(0, (int)(end - DateTime.UtcNow).TotalMilliseconds)))
            {
                if (change.Event == StatusEvent.Disconnected)
                {
                    Console.Error.WriteLine("the connection was lost: " + change.Error.Reason);
                    return 1;
                }
                Console.WriteLine("{0:HH:mm:ss.fff} {1}{2}", DateTime.Now, Words(change.Status),
                                  change.Pushed ? "" : " (asked)");
            }
        }  // closing the printer ends the watch
        return 0;
    }
}
