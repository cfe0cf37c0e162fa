// Watches USB printers being plugged in and removed through TilloroEx's
// hot-plug monitor.
//
//   mcs -r:TilloroEx.Net.dll WatchUsb.cs
//   MONO_PATH=<TilloroEx.Net.dll's folder> mono WatchUsb.exe 30     (watch for 30 seconds)
//
// Through the assembly TilloroEx.Net.dll (bindings/dotnet), which keeps the
// handler alive and calls it with the C calling convention for as long as
// the monitor runs. The handler runs on the monitor's own thread, not on the
// thread that started it: hand the event to a UI thread (Control.BeginInvoke,
// a Dispatcher) or guard what it shares, and return quickly. Disposing the
// monitor stops it; once Dispose has returned no handler runs.
using System;
using System.Globalization;
using System.Threading;
using TilloroEx;

static class WatchUsb
{
    static void OnEvent(UsbDeviceEventArgs e)
    {
        string what = e.Event == UsbEvent.Arrived ? "arrived" : "removed";
        string which = !e.DeviceKnown ? "a device"
            : e.VendorId < 0 ? e.Path
            : string.Format("{0:x4}:{1:x4} {2}", e.VendorId, e.ProductId, e.SerialNumber);
        // The monitor's thread, not Main's.
        Console.WriteLine("{0} {1} (thread {2})", which, what, Thread.CurrentThread.ManagedThreadId);
    }

    static int Main(string[] args)
    {
        double seconds;
        if (args.Length != 1 || !double.TryParse(args[0], NumberStyles.Float, CultureInfo.InvariantCulture, out seconds))
        {
            Console.Error.WriteLine("usage: WatchUsb.exe SECONDS");
            return 2;
        }
        try
        {
            using (new UsbMonitor(OnEvent))
            {
                Console.WriteLine("watching USB devices for {0} s (thread {1})", seconds,
                                  Thread.CurrentThread.ManagedThreadId);
                Thread.Sleep(TimeSpan.FromSeconds(seconds));
            }
        }
        catch (TilloroException e)
        {
            Console.Error.WriteLine("cannot watch USB devices: " + e.Message);
            return 1;
        }
        Console.WriteLine("stopped");
        return 0;
    }
}
