// The durable receipt spool (TilloroSpool.h): submit and go on with the
// sale; a worker thread sends the receipts in order, with confirmation.
using System;
using Microsoft.Win32.SafeHandles;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace TilloroEx
{
    /// <summary>A TlSpool*; releasing it stops the worker and closes the spool (TlSpoolClose).</summary>
    public sealed class SpoolSafeHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public SpoolSafeHandle() : base(true) { }
        internal SpoolSafeHandle(IntPtr spool) : base(true) { SetHandle(spool); }

        protected override bool ReleaseHandle()
        {
            NativeMethods.TlSpoolClose(handle);
            return true;
        }
    }

    /// <summary>TL_JOB_...: where a spooled job is.</summary>
    public enum JobState { Queued = 0, Sending = 1, Printed = 2, Unknown = 3, Failed = 4, Dropped = 5 }

    /// <summary>TL_DELIVERY_...</summary>
    public enum Delivery { AtMostOnce = 0, AtLeastOnce = 1 }

    /// <summary>TL_RESOLVE_...: how an UNKNOWN (or QUEUED, FAILED) job is settled.</summary>
    public enum Resolution { ReprintAsCopy = 1, Drop = 2 }

    public struct SpoolJob
    {
        public SpoolJob(string id, JobState state) { Id = id; State = state; }
        public string Id { get; }
        public JobState State { get; }
    }

    /// <summary>
    /// A spool directory. With an address a worker thread sends its jobs to
    /// that printer; without one it is only submitted to and read. Dispose
    /// stops the worker (a job the printer has taken is waited for first).
    /// </summary>
    public sealed class Spool : IDisposable
    {
        const int IdSize = 32;
        readonly SpoolSafeHandle spool;

        Spool(SpoolSafeHandle spool) { this.spool = spool; }

        /// <summary>
        /// Opens (creates) the spool in directory. address null: no worker.
        /// Throws TilloroException: BadArgument for a malformed address or a
        /// print queue, IO for a directory that cannot be made or locked.
        /// </summary>
        public static Spool Open(string directory, string address = null, Delivery delivery = Delivery.AtMostOnce)
        {
            IntPtr opened = NativeMethods.TlSpoolOpen(directory, address, (int)delivery);
            if (opened == IntPtr.Zero) throw TilloroException.Last();
            return new Spool(new SpoolSafeHandle(opened));
        }

        SpoolSafeHandle Live()
        {
            if (spool.IsClosed) throw new ObjectDisposedException(nameof(Spool));
            return spool;
        }

        /// <summary>Stores the receipt as a new job; returns its id once it is on the disk.</summary>
        public string Submit(Receipt receipt)
        {
            if (receipt == null) throw new ArgumentNullException(nameof(receipt));
            return Submit(receipt.Bytes());
        }

        /// <summary>Stores the bytes (not empty) as a new job; returns its id once it is on the disk.</summary>
        public string Submit(byte[] data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            byte[] id = new byte[IdSize];
            if (NativeMethods.TlSpoolSubmit(Live(), data, data.Length, id) != 1) throw TilloroException.Last();
            return NativeText.FromBuffer(id);
        }

        /// <summary>The job's state, read from the disk. Throws TilloroException (NotFound) for an id not in the spool.</summary>
        public JobState State(string id)
        {
            return Known(NativeMethods.TlSpoolState(Live(), NativeText.Utf8(Id(id))), id);
        }

        /// <summary>Waits up to timeoutMs until the job has left Queued and Sending; its state then.</summary>
        public JobState Wait(string id, int timeoutMs)
        {
            return Known(NativeMethods.TlSpoolWait(Live(), NativeText.Utf8(Id(id)), timeoutMs), id);
        }

        /// <summary>
        /// Settles a job. Throws TilloroException when its state does not
        /// allow it (the reason says which it is) or the id is not in the spool.
        /// </summary>
        public void Resolve(string id, Resolution how)
        {
            int result = NativeMethods.TlSpoolResolve(Live(), NativeText.Utf8(Id(id)), (int)how);
            if (result == 1) return;
            if (result < 0) Known(result, id);
            throw TilloroException.Last();
        }

        /// <summary>Why the job is in its state ("held: paper out"); "" when there is nothing to say.</summary>
        public string Reason(string id)
        {
            string reason = NativeText.FromUtf8(NativeMethods.TlSpoolReason(Live(), NativeText.Utf8(Id(id))));
            if (reason == null) Known(-1, id);
            return reason;
        }

        /// <summary>The jobs in queue order, read from the directory now.</summary>
        public IList<SpoolJob> Jobs()
        {
            var jobs = new List<SpoolJob>();
            byte[] id = new byte[IdSize];
            for (int index = 0;; index++)
            {
                int state = NativeMethods.TlSpoolJobAt(Live(), index, id);
                if (state < 0) return jobs;
                jobs.Add(new SpoolJob(NativeText.FromBuffer(id), (JobState)state));
            }
        }

        /// <summary>The files of the directory that are damaged or not the spool's, one line each.</summary>
        public IList<string> Problems()
        {
            var problems = new List<string>();
            for (int index = 0;; index++)
            {
                string problem = NativeText.FromUtf8(NativeMethods.TlSpoolProblem(Live(), index));
                if (problem == null) return problems;
                problems.Add(problem);
            }
        }

        static string Id(string id)
        {
            if (id == null) throw new ArgumentNullException(nameof(id));
            return id;
        }

        static JobState Known(int state, string id)
        {
            if (state >= 0) return (JobState)state;
            int code = NativeMethods.TlLastError();
            string reason = NativeText.FromUtf8(NativeMethods.TlLastErrorMessage());
            throw new TilloroException(code == 0 ? ErrorCode.NotFound : (ErrorCode)code,
                                       string.IsNullOrEmpty(reason) ? "no job " + id + " in the spool" : reason);
        }

        public void Dispose() { spool.Dispose(); }
    }
}
