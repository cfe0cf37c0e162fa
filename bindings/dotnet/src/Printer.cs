// An open printer: bytes in and out, status and print confirmation.
using System;
using Microsoft.Win32.SafeHandles;
using System.Runtime.InteropServices;
using System.Threading.Tasks;

namespace TilloroEx
{
    /// <summary>
    /// A TilloroEx stream (StreamHandle). Releasing it closes the stream as
    /// TlClose does (TlAbandon when Abandon is set), and keeps what the close
    /// reported for the thread that released it.
    /// </summary>
    public sealed class StreamSafeHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public StreamSafeHandle() : base(true) { }

        internal bool Abandon;
        internal ErrorCode CloseCode = ErrorCode.None;
        internal string CloseReason;

        protected override bool ReleaseHandle()
        {
            if (Abandon) NativeMethods.TlAbandon(handle);
            else NativeMethods.TlClose(handle);
            CloseCode = (ErrorCode)NativeMethods.TlLastError();
            CloseReason = NativeText.FromUtf8(NativeMethods.TlLastErrorMessage());
            return true;
        }
    }

    /// <summary>
    /// A connection to a printer, from Printer.Open(address). Dispose closes
    /// it. One printer may be read in one thread while it is written in
    /// another; no other calls on it may overlap.
    /// </summary>
    public sealed class Printer : IDisposable
    {
        const int Chunk = 1 << 30;  // TlWrite takes an int length
        readonly StreamSafeHandle stream;
        readonly object watchLock = new object();
        StatusWatch statusWatch;

        Printer(StreamSafeHandle stream, string address)
        {
            this.stream = stream;
            Address = address;
        }

        /// <summary>The address the printer was opened with.</summary>
        public string Address { get; }

        /// <summary>
        /// Opens the printer at an address: "tcp://HOST[:PORT]",
        /// "serial:DEVICE?baud=N", "lpt:DEVICE", "usb://VVVV:PPPP",
        /// "queue:NAME" (the forms TlOpenUriA lists). Throws
        /// TilloroException with the reason when it cannot be opened.
        /// </summary>
        public static Printer Open(string address)
        {
            if (address == null) throw new ArgumentNullException(nameof(address));
            StreamSafeHandle stream = NativeMethods.TlOpenUriW(NativeText.Wide(address));
            if (stream.IsInvalid) throw TilloroException.Last();
            return new Printer(stream, address);
        }

        StreamSafeHandle Live()
        {
            if (stream.IsClosed) throw new ObjectDisposedException(nameof(Printer), "the printer has been closed");
            return stream;
        }

        /// <summary>Sends a receipt's bytes; see Write(byte[]).</summary>
        public int Write(Receipt receipt)
        {
            if (receipt == null) throw new ArgumentNullException(nameof(receipt));
            return Write(receipt.Bytes());
        }

        /// <summary>
        /// Sends the bytes and returns how many were sent (all of them).
        /// Throws TilloroException with the reason when the printer took
        /// fewer (it stopped taking bytes for the I/O timeout, or the
        /// connection failed); its message says why.
        /// </summary>
        public int Write(byte[] data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            StreamSafeHandle live = Live();
            int sent = 0;
            while (sent < data.Length)
            {
                int length = Math.Min(Chunk, data.Length - sent);
                byte[] part = sent == 0 && length == data.Length ? data : Slice(data, sent, length);
                int count = NativeMethods.TlWrite(live, part, length);
                if (count > 0) sent += count;
                if (count != length) throw TilloroException.Last();
            }
            return sent;
        }

        static byte[] Slice(byte[] data, int offset, int length)
        {
            byte[] part = new byte[length];
            Buffer.BlockCopy(data, offset, part, 0, length);
            return part;
        }

        /// <summary>
        /// Up to size bytes the printer sent, waiting up to the I/O timeout
        /// for the first; an empty array when nothing arrived in time.
        /// Throws TilloroException when the connection failed or the
        /// printer closed it.
        /// </summary>
        public byte[] Read(int size = 256)
        {
            if (size <= 0) return new byte[0];
            byte[] buffer = new byte[size];
            int count = NativeMethods.TlRead(Live(), buffer, size);
            if (count < 0) throw TilloroException.Last();
            if (count == size) return buffer;
            byte[] got = new byte[count];
            Buffer.BlockCopy(buffer, 0, got, 0, count);
            return got;
        }

        /// <summary>
        /// Asks DLE EOT 1 to 4 within timeoutMs and returns the decoded status.
        /// Throws TilloroException when the printer answered none ("no
        /// answer") and no port status stood in, or for a print queue.
        /// </summary>
        public PrinterStatus QueryStatus(int timeoutMs = 2000)
        {
            NativeStatus status;
            int answered = NativeMethods.TlQueryStatus(Live(), timeoutMs, out status);
            if (answered <= 0) throw TilloroException.Last(new PrinterStatus(status));
            return new PrinterStatus(status);
        }

        /// <summary>The IEEE 1284 status byte of a USB or parallel printer (TL_PORT_...).</summary>
        public int PortStatus()
        {
            int value = NativeMethods.TlPortStatus(Live());
            if (value < 0) throw TilloroException.Last();
            return value;
        }

        /// <summary>
        /// Waits until the printer confirms it printed everything up to the
        /// Receipt.Confirm(id) request. Throws TilloroException with the
        /// reason when it does not within timeoutMs ("paper out", "cover
        /// open", "no answer", ...; its Status is the last status the
        /// printer gave) or when the connection failed.
        /// </summary>
        public void WaitPrinted(string id, int timeoutMs = 10000)
        {
            if (id == null) throw new ArgumentNullException(nameof(id));
            NativeStatus status;
            if (NativeMethods.TlWaitPrinted(Live(), NativeText.Utf8(id), timeoutMs, out status) != 1)
                throw TilloroException.Last(new PrinterStatus(status));
        }

        /// <summary>
        /// WaitPrinted on a pool thread. No other call on this printer may
        /// run until the task has finished.
        /// </summary>
        public Task WaitPrintedAsync(string id, int timeoutMs = 10000)
        {
            Live();
            return Task.Run(() => WaitPrinted(id, timeoutMs));
        }

        /// <summary>The kinds of status the printer is asked to push once StatusChanged has a handler.</summary>
        public PushKinds WatchedKinds { get; set; } = PushKinds.All;

        /// <summary>
        /// The printer's status events. The first handler starts a watch
        /// (TlWatchStatus with WatchedKinds): handlers run on a thread of
        /// the library, first with the current status, then at each change,
        /// and once with StatusEvent.Disconnected and the reason (Error) when
        /// the connection fails. A printer that pushes nothing is asked every
        /// 2 s instead (Pushed is false then). Removing the last handler, or
        /// closing the printer, ends the watch: once that returns on another
        /// thread no handler runs. Handlers must return quickly (hand the
        /// event to a UI thread); what they throw is dropped. While the
        /// watch is on, QueryStatus answers at once from what it learnt and
        /// WaitPrinted fails as soon as the printer says it cannot print.
        /// Adding the first handler throws TilloroException for a print
        /// queue (NotSupported).
        /// </summary>
        public event EventHandler<StatusChangedEventArgs> StatusChanged
        {
            add
            {
                if (value == null) return;
                lock (watchLock)
                {
                    if (statusWatch == null) statusWatch = new StatusWatch(this, Live(), WatchedKinds, value);
                    else statusWatch.Handlers += value;
                }
            }
            remove
            {
                StatusWatch ending = null;
                lock (watchLock)
                {
                    if (statusWatch == null) return;
                    statusWatch.Handlers -= value;
                    if (statusWatch.Handlers != null) return;
                    ending = statusWatch;
                    statusWatch = null;
                }
                ending.End();
            }
        }

        void EndWatch()
        {
            StatusWatch ending;
            lock (watchLock)
            {
                ending = statusWatch;
                statusWatch = null;
            }
            if (ending != null) ending.End();
        }

        /// <summary>
        /// Closes the connection, delivering what is still on its way.
        /// Throws TilloroException when the close could not confirm it (a
        /// network printer that did not acknowledge every byte, a print
        /// queue that refused the job). Closing twice does nothing.
        /// </summary>
        public void Close() { Finish(false); }

        /// <summary>Closes the connection; a print queue's job is withdrawn instead of printed.</summary>
        public void Abandon() { Finish(true); }

        void Finish(bool abandon)
        {
            if (stream.IsClosed) return;
            EndWatch();
            stream.Abandon = abandon;
            stream.Dispose();
            if (stream.IsClosed && stream.CloseCode != ErrorCode.None)
                throw new TilloroException(stream.CloseCode, stream.CloseReason);
        }

        /// <summary>Closes the connection as Close does, without throwing.</summary>
        public void Dispose()
        {
            EndWatch();
            stream.Dispose();
        }
    }
}
