// Status events: a printer that stays connected tells its changes
// (Printer.StatusChanged, over TlWatchStatus and TlUnwatchStatus).
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using Microsoft.Win32.SafeHandles;

namespace TilloroEx
{
    /// <summary>What a status event tells (TL_STATUS_...).</summary>
    public enum StatusEvent
    {
        /// <summary>The current status, then each change.</summary>
        Changed = 1,
        /// <summary>The connection failed; the watch has ended (Error says why).</summary>
        Disconnected = 2,
    }

    /// <summary>The kinds of status a printer is asked to push (TL_PUSH_..., the bits of GS a).</summary>
    [Flags]
    public enum PushKinds
    {
        All = 0,
        Drawer = 1,
        Online = 2,
        Error = 4,
        Paper = 8,
    }

    /// <summary>One status event of a printer.</summary>
    public sealed class StatusChangedEventArgs : EventArgs
    {
        internal StatusChangedEventArgs(StatusEvent kind, PrinterStatus status, TilloroException error)
        {
            Event = kind;
            Status = status;
            Error = error;
        }

        public StatusEvent Event { get; }
        /// <summary>The printer's status (every flag null for Disconnected).</summary>
        public PrinterStatus Status { get; }
        /// <summary>For Disconnected, why the connection failed (Code Disconnected); else null.</summary>
        public TilloroException Error { get; }
        /// <summary>Whether the printer pushed this status rather than being asked (every 2 s).</summary>
        public bool Pushed { get { return (Status.Answered & PrinterStatus.AnsweredPushed) != 0; } }
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void NativeStatusCallback(int eventId, IntPtr status, IntPtr user);

    /// <summary>
    /// A TlStatusWatch*; holds the callback the library calls. Releasing it
    /// is TlUnwatchStatus, which returns once no callback runs (from the
    /// callback itself the watch ends when the callback returns: the
    /// callback is then kept for good rather than freed while it runs).
    /// </summary>
    public sealed class StatusWatchSafeHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public StatusWatchSafeHandle() : base(true) { }

        // The watches on: their callbacks (and the printers these reach) are
        // not the collector's while the library may call them.
        static readonly HashSet<StatusWatchSafeHandle> running = new HashSet<StatusWatchSafeHandle>();
        static readonly List<NativeStatusCallback> endedFromTheirCallback = new List<NativeStatusCallback>();

        internal NativeStatusCallback Callback;
        internal int CallbackThread = -1;  // the library's thread, once it has called

        internal void Take(IntPtr watch)
        {
            SetHandle(watch);
            lock (running) running.Add(this);
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.TlUnwatchStatus(handle);
            lock (running)
            {
                if (CallbackThread == Thread.CurrentThread.ManagedThreadId) endedFromTheirCallback.Add(Callback);
                running.Remove(this);
            }
            Callback = null;
            return true;
        }
    }

    /// <summary>
    /// The watch behind Printer.StatusChanged: started by the first handler,
    /// ended by the removal of the last, or by closing the printer.
    /// </summary>
    internal sealed class StatusWatch
    {
        readonly StatusWatchSafeHandle watch = new StatusWatchSafeHandle();
        readonly object sender;
        volatile EventHandler<StatusChangedEventArgs> handlers;

        internal StatusWatch(object sender, StreamSafeHandle stream, PushKinds kinds,
                             EventHandler<StatusChangedEventArgs> handler)
        {
            this.sender = sender;
            handlers = handler;
            watch.Callback = Deliver;
            IntPtr started = NativeMethods.TlWatchStatus(stream, (int)kinds, watch.Callback, IntPtr.Zero);
            if (started == IntPtr.Zero) throw TilloroException.Last();
            watch.Take(started);
        }

        internal EventHandler<StatusChangedEventArgs> Handlers
        {
            get { return handlers; }
            set { handlers = value; }
        }

        void Deliver(int eventId, IntPtr status, IntPtr user)
        {
            try
            {
                watch.CallbackThread = Thread.CurrentThread.ManagedThreadId;
                var s = new PrinterStatus((NativeStatus)Marshal.PtrToStructure(status, typeof(NativeStatus)));
                var kind = (StatusEvent)eventId;
                // The reason is in this thread's last error, the library's.
                TilloroException error = kind == StatusEvent.Disconnected ? TilloroException.Last() : null;
                EventHandler<StatusChangedEventArgs> to = handlers;
                if (to != null) to(sender, new StatusChangedEventArgs(kind, s, error));
            }
            catch (Exception)
            {
                // nothing may unwind into the library
            }
        }

        internal void End() { watch.Dispose(); }
    }
}
