// Watches USB printers being plugged in and removed through TilloroEx's
// hot-plug monitor, with P/Invoke and a callback.
//
//   mcs WatchUsb.cs && mono WatchUsb.exe 30      (watch for 30 seconds)
//
// Three rules for calling TilloroEx from C#:
//   1. Every function is cdecl: say CallingConvention.Cdecl on each
//      DllImport. The .NET default on 32-bit Windows is stdcall, and a
//      mismatch corrupts the stack without a word.
//   2. The callback is cdecl too: mark its delegate type
//      [UnmanagedFunctionPointer(CallingConvention.Cdecl)].
//   3. TilloroEx keeps only a plain function pointer. Keep the delegate
//      object alive (here, a static field) from TlHotplugStart until
//      TlHotplugStop has returned, or the garbage collector may free it
//      while the monitor still calls it.
// The callback runs on the monitor's own thread, not on the thread that
// started it: hand the event to a UI thread (Control.BeginInvoke, a
// Dispatcher) or guard what it shares, and return quickly.
//
// The same source builds for .NET on Windows, with TilloroEx.dll, Tilloro.dll
// and the MinGW runtime DLLs beside the program (x86 process for the
// 32-bit DLL, x64 for the 64-bit one). On Linux "TilloroEx" is found as
// libTilloroEx.so through the library path.
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

static class Hotplug
{
    const string Library = "TilloroEx";
    public const int Arrived = 1, Removed = 2;  // TL_USB_ARRIVED, TL_USB_REMOVED

    // TlUsbDeviceInfo in TilloroApi.h; its strings are valid only during the call.
    [StructLayout(LayoutKind.Sequential)]
    public struct DeviceInfo
    {
        public int VendorId, ProductId;
        public IntPtr SerialNumber, Path;
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void Callback(int usbEvent, IntPtr device, IntPtr user);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr TlHotplugStart(Callback callback, IntPtr user);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern void TlHotplugStop(IntPtr monitor);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr TlLastErrorMessage();

    // The library's strings are UTF-8 and stay its own: copied, never freed.
    public static string Utf8(IntPtr text)
    {
        if (text == IntPtr.Zero) return "";
        int length = 0;
        while (Marshal.ReadByte(text, length) != 0) ++length;
        byte[] bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return Encoding.UTF8.GetString(bytes);
    }

    public static string LastErrorMessage() { return Utf8(TlLastErrorMessage()); }
}

static class WatchUsb
{
    // Rule 3: the delegate lives as long as the program.
    static readonly Hotplug.Callback callback = OnEvent;

    static void OnEvent(int usbEvent, IntPtr device, IntPtr user)
    {
        string what = usbEvent == Hotplug.Arrived ? "arrived" : "removed";
        string which = "a device";
        if (device != IntPtr.Zero)
        {
            var info = (Hotplug.DeviceInfo)Marshal.PtrToStructure(device, typeof(Hotplug.DeviceInfo));
            which = info.VendorId < 0 ? Hotplug.Utf8(info.Path)
                : string.Format("{0:x4}:{1:x4} {2}", info.VendorId, info.ProductId, Hotplug.Utf8(info.SerialNumber));
        }
        // The monitor's thread, not Main's.
        Console.WriteLine("{0} {1} (thread {2})", which, what, Thread.CurrentThread.ManagedThreadId);
    }

    static int Main(string[] args)
    {
        double seconds;
        if (args.Length != 1 || !double.TryParse(args[0], System.Globalization.NumberStyles.Float,
                                                 System.Globalization.CultureInfo.InvariantCulture, out seconds))
        {
            Console.Error.WriteLine("usage: WatchUsb.exe SECONDS");
            return 2;
        }
        IntPtr monitor = Hotplug.TlHotplugStart(callback, IntPtr.Zero);
        if (monitor == IntPtr.Zero)
        {
            Console.Error.WriteLine("cannot watch USB devices: " + Hotplug.LastErrorMessage());
            return 1;
        }
        Console.WriteLine("watching USB devices for {0} s (thread {1})", seconds, Thread.CurrentThread.ManagedThreadId);
        Thread.Sleep(TimeSpan.FromSeconds(seconds));
        Hotplug.TlHotplugStop(monitor);  // no callback runs after this returns
        GC.KeepAlive(callback);
        Console.WriteLine("stopped");
        return 0;
    }
}
