// What belongs to the library as a whole: the driver, its version, the
// printers it finds, USB hot-plug events and the log.
using System;
using Microsoft.Win32.SafeHandles;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace TilloroEx
{
    /// <summary>One printer of a list (TL_FIELD_...; "" where unknown).</summary>
    public sealed class PrinterInfo
    {
        /// <summary>"usb", "serial", "lpt", "queue" or "tcp".</summary>
        public string Kind { get; internal set; }
        /// <summary>The address that opens exactly this printer (Printer.Open).</summary>
        public string Address { get; internal set; }
        public string VendorId { get; internal set; }
        public string ProductId { get; internal set; }
        public string SerialNumber { get; internal set; }
        public string Manufacturer { get; internal set; }
        public string Product { get; internal set; }
        public string Path { get; internal set; }
        public string Port { get; internal set; }
        public string Queue { get; internal set; }

        public override string ToString() { return Kind + " " + Address; }
    }

    public static class Library
    {
        /// <summary>
        /// Binds the printer driver library at path (null: the default one)
        /// unless one is bound already; true when a driver is bound.
        /// </summary>
        public static bool Initialize(string driverPath = null)
        {
            return NativeMethods.TlApiInitW(NativeText.Wide(driverPath)) == 1;
        }

        /// <summary>The loaded TilloroEx's version, "MAJOR.MINOR.PATCH".</summary>
        public static string Version { get { return NativeText.FromUtf8(NativeMethods.TlVersion()); } }

        /// <summary>The printers and ports attached to this machine, as the driver finds them.</summary>
        public static IList<PrinterInfo> ListPrinters()
        {
            IntPtr list = NativeMethods.TlListPrinters();
            if (list == IntPtr.Zero) throw TilloroException.Last();
            return Take(list);
        }

        /// <summary>
        /// The hosts of an IPv4 range ("192.168.1.0/24", at most /20) that
        /// accept a connection on port (0: 9100), timeoutMs each.
        /// </summary>
        public static IList<PrinterInfo> ProbeNetwork(string range, ushort port = 9100, int timeoutMs = 500)
        {
            if (range == null) throw new ArgumentNullException(nameof(range));
            IntPtr list = NativeMethods.TlProbeNetwork(NativeText.Utf8(range), port, timeoutMs);
            if (list == IntPtr.Zero) throw TilloroException.Last();
            return Take(list);
        }

        static IList<PrinterInfo> Take(IntPtr list)
        {
            try
            {
                int count = NativeMethods.TlPrinterCount(list);
                var printers = new List<PrinterInfo>(count);
                for (int i = 0; i < count; i++)
                {
                    Func<int, string> field = id => NativeText.FromUtf8(NativeMethods.TlPrinterField(list, i, id)) ?? "";
                    printers.Add(new PrinterInfo
                    {
                        Kind = field(0), Address = field(1), VendorId = field(2), ProductId = field(3),
                        SerialNumber = field(4), Manufacturer = field(5), Product = field(6), Path = field(7),
                        Port = field(8), Queue = field(9),
                    });
                }
                return printers;
            }
            finally
            {
                NativeMethods.TlFreePrinterList(list);
            }
        }

        // Every log callback ever given to TilloroEx: a line being delivered
        // on another thread may still arrive after the callback was replaced,
        // so none is let go.
        static readonly List<NativeLogCallback> logCallbacks = new List<NativeLogCallback>();

        /// <summary>
        /// Hands the lines of the TILLORO_DEBUG log to handler(level, line):
        /// level 1 only failures, 2 also every bind, open, close and status
        /// answer. It runs on whichever thread logs, possibly several at
        /// once, and must return quickly; what it throws is dropped. null
        /// stops the lines.
        /// </summary>
        public static void SetLogCallback(Action<int, string> handler, int level = 2)
        {
            lock (logCallbacks)
            {
                if (handler == null)
                {
                    NativeMethods.TlSetLogCallback(null, level, IntPtr.Zero);
                    return;
                }
                NativeLogCallback callback = (lineLevel, line, user) =>
                {
                    try { handler(lineLevel, NativeText.FromUtf8(line)); }
                    catch (Exception) { }  // nothing may unwind into the library
                };
                logCallbacks.Add(callback);
                NativeMethods.TlSetLogCallback(callback, level, IntPtr.Zero);
            }
        }
    }

    public enum UsbEvent { Arrived = 1, Removed = 2 }

    /// <summary>A USB device plugged in or removed, where the platform tells which.</summary>
    public sealed class UsbDeviceEventArgs : EventArgs
    {
        public UsbEvent Event { get; internal set; }
        /// <summary>false where the platform did not say (a Windows broadcast about a volume or port).</summary>
        public bool DeviceKnown { get; internal set; }
        public int VendorId { get; internal set; } = -1;
        public int ProductId { get; internal set; } = -1;
        public string SerialNumber { get; internal set; } = "";
        public string Path { get; internal set; } = "";
    }

    /// <summary>A TlHotplug*; holds the callback the monitor calls until TlHotplugStop has returned.</summary>
    public sealed class HotplugSafeHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public HotplugSafeHandle() : base(true) { }

        internal NativeHotplugCallback Callback;

        internal void Take(IntPtr monitor) { SetHandle(monitor); }

        protected override bool ReleaseHandle()
        {
            NativeMethods.TlHotplugStop(handle);  // no callback runs after it returns
            Callback = null;
            return true;
        }
    }

    /// <summary>
    /// The USB hot-plug monitor: handler runs on the monitor's own thread
    /// for every device plugged in or removed; it must return quickly and
    /// what it throws is dropped. Dispose stops the monitor and waits until
    /// no handler runs.
    /// </summary>
    public sealed class UsbMonitor : IDisposable
    {
        readonly HotplugSafeHandle monitor;

        public UsbMonitor(Action<UsbDeviceEventArgs> handler)
        {
            if (handler == null) throw new ArgumentNullException(nameof(handler));
            monitor = new HotplugSafeHandle();
            monitor.Callback = (eventId, device, user) =>
            {
                try { handler(Describe(eventId, device)); }
                catch (Exception) { }  // nothing may unwind into the library
            };
            IntPtr started = NativeMethods.TlHotplugStart(monitor.Callback, IntPtr.Zero);
            if (started == IntPtr.Zero) throw TilloroException.Last();
            monitor.Take(started);
        }

        static UsbDeviceEventArgs Describe(int eventId, IntPtr device)
        {
            var args = new UsbDeviceEventArgs { Event = (UsbEvent)eventId };
            if (device == IntPtr.Zero) return args;
            var info = (NativeUsbDeviceInfo)Marshal.PtrToStructure(device, typeof(NativeUsbDeviceInfo));
            args.DeviceKnown = true;
            args.VendorId = info.vendorId;
            args.ProductId = info.productId;
            args.SerialNumber = NativeText.FromUtf8(info.serialNumber) ?? "";
            args.Path = NativeText.FromUtf8(info.path) ?? "";
            return args;
        }

        public void Dispose() { monitor.Dispose(); }
    }
}
