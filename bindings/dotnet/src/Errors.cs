// The assembly's exception, the error codes and a printer's status.
using System;

namespace TilloroEx
{
    /// <summary>The TL_ERROR_... codes of TilloroApi.h.</summary>
    public enum ErrorCode
    {
        None = 0,
        NoDriver = 1,
        MissingEntry = 2,
        BadArgument = 3,
        NotFound = 4,
        PermissionDenied = 5,
        Busy = 6,
        Refused = 7,
        TimedOut = 8,
        Unreachable = 9,
        Disconnected = 10,
        NotSupported = 11,
        OutOfMemory = 12,
        DriverFailed = 13,
        IO = 14,
    }

    /// <summary>
    /// A failure of TilloroEx or the receipt library: the code and the
    /// one-line reason the library gave ("tcp://10.0.0.5: not printed: paper
    /// out"); Status is the printer's status then, where one was asked.
    /// </summary>
    public class TilloroException : Exception
    {
        public TilloroException(ErrorCode code, string reason, PrinterStatus status = null)
            : base(string.IsNullOrEmpty(reason) ? code.ToString() : reason)
        {
            Code = code;
            Reason = reason ?? "";
            Status = status;
        }

        public ErrorCode Code { get; }
        public string Reason { get; }
        public PrinterStatus Status { get; }

        // The calling thread's last TilloroEx error. A failure that left no
        // code (a driver without reasons) is reported as DriverFailed.
        internal static TilloroException Last(PrinterStatus status = null)
        {
            int code = NativeMethods.TlLastError();
            string reason = NativeText.FromUtf8(NativeMethods.TlLastErrorMessage());
            return new TilloroException(code == 0 ? ErrorCode.DriverFailed : (ErrorCode)code, reason, status);
        }

        // The calling thread's last receipt library error.
        internal static TilloroException LastReceipt()
        {
            int code = NativeMethods.TlReceiptLastError();
            string reason = NativeText.FromUtf8(NativeMethods.TlReceiptLastErrorMessage());
            return new TilloroException(code == 0 ? ErrorCode.BadArgument : (ErrorCode)code, reason);
        }
    }

    /// <summary>
    /// A printer's status, as TlPrinterStatus gives it. Each flag is true,
    /// false, or null where the printer did not answer the request that
    /// reports it (nothing is guessed).
    /// </summary>
    public sealed class PrinterStatus
    {
        /// <summary>Answered has this bit when the flags came from a USB or parallel port's status.</summary>
        public const int AnsweredPortStatus = 0x100;
        /// <summary>Answered is this when the printer pushed the status to a watch (Printer.StatusChanged).</summary>
        public const int AnsweredPushed = 0x200;

        /// <summary>Bit n-1 set when DLE EOT n was answered.</summary>
        public int Answered { get; }
        /// <summary>The replies to DLE EOT 1..4; 0 where none.</summary>
        public byte[] Raw { get; }
        public bool? Online { get; }
        public bool? Drawer { get; }
        public bool? FeedButton { get; }
        public bool? CoverOpen { get; }
        public bool? PaperNearEnd { get; }
        public bool? PaperOut { get; }
        public bool? MechanicalError { get; }
        public bool? AutocutterError { get; }
        public bool? UnrecoverableError { get; }
        public bool? RecoverableError { get; }
        public bool? Error { get; }

        internal PrinterStatus(NativeStatus s)
        {
            Answered = s.answered;
            Raw = new[] { s.raw0, s.raw1, s.raw2, s.raw3 };
            Online = Flag(s.online);
            Drawer = Flag(s.drawer);
            FeedButton = Flag(s.feedButton);
            CoverOpen = Flag(s.coverOpen);
            PaperNearEnd = Flag(s.paperNearEnd);
            PaperOut = Flag(s.paperOut);
            MechanicalError = Flag(s.mechanicalError);
            AutocutterError = Flag(s.autocutterError);
            UnrecoverableError = Flag(s.unrecoverableError);
            RecoverableError = Flag(s.recoverableError);
            Error = Flag(s.error);
        }

        static bool? Flag(int value) { return value < 0 ? (bool?)null : value != 0; }

        public override string ToString()
        {
            return string.Format("online={0} paperOut={1} paperNearEnd={2} coverOpen={3} error={4}",
                                 Online, PaperOut, PaperNearEnd, CoverOpen, Error);
        }
    }
}
