/// <reference types="node" />
// TypeScript declarations of the tilloroex package.

/** The TL_ERROR_... codes of TilloroApi.h. */
export declare const ErrorCode: {
  readonly NONE: 0; readonly NO_DRIVER: 1; readonly MISSING_ENTRY: 2; readonly BAD_ARGUMENT: 3;
  readonly NOT_FOUND: 4; readonly PERMISSION_DENIED: 5; readonly BUSY: 6; readonly REFUSED: 7;
  readonly TIMED_OUT: 8; readonly UNREACHABLE: 9; readonly DISCONNECTED: 10; readonly NOT_SUPPORTED: 11;
  readonly OUT_OF_MEMORY: 12; readonly DRIVER_FAILED: 13; readonly IO: 14;
};

/**
 * A printer's status, as TlPrinterStatus gives it. Each flag is true, false,
 * or null where the printer did not answer the request that reports it.
 */
export interface Status {
  /** Bit n-1 set when DLE EOT n was answered (ANSWERED_PORT_STATUS: the flags came from the port status). */
  answered: number;
  /** The four reply bytes (0 where none). */
  raw: number[];
  online: boolean | null;
  drawer: boolean | null;
  feedButton: boolean | null;
  coverOpen: boolean | null;
  paperNearEnd: boolean | null;
  paperOut: boolean | null;
  mechanicalError: boolean | null;
  autocutterError: boolean | null;
  unrecoverableError: boolean | null;
  recoverableError: boolean | null;
  error: boolean | null;
}

export declare const ANSWERED_PORT_STATUS: 0x100;
/** status.answered of a status the printer pushed to a watch (watchStatus). */
export declare const ANSWERED_PUSHED: 0x200;
/** The kinds of status a printer is asked to push (TL_PUSH_..., the bits of GS a); ALL (0): all four. */
export declare const Push: { readonly ALL: 0; readonly DRAWER: 1; readonly ONLINE: 2; readonly ERROR: 4; readonly PAPER: 8 };

/** A failure reported by TilloroEx or the receipt library. */
export declare class TilloroError extends Error {
  /** The TL_ERROR_... code (see ErrorCode). */
  readonly code: number;
  /** The code's name in ErrorCode ("TIMED_OUT"), or the number as text. */
  readonly codeName: string;
  /** The library's one-line reason ("paper out", "refused", ...). */
  readonly reason: string;
  /** The printer's status when the failure came with one (waitPrinted, status). */
  readonly status: Status | null;
  /** For a failed write: how many bytes the printer took before it stopped. */
  readonly written: number | null;
}

/** Neither the library's path nor its name could be loaded. */
export declare class LibraryNotFound extends Error {}

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView | number[];

/** An open printer; its calls run in order on a thread of its own. */
export declare class Printer {
  private constructor();
  readonly address: string;
  /** Sends the bytes (or a Receipt's); resolves to how many were sent. */
  write(data: Bytes | Receipt): Promise<number>;
  /** Up to size bytes the printer sent, waiting up to the I/O timeout for the first. */
  read(size?: number): Promise<Buffer>;
  /** Asks DLE EOT 1 to 4 and resolves to the decoded status. */
  status(timeoutMs?: number): Promise<Status>;
  /** The IEEE 1284 status byte of a USB or parallel printer. */
  portStatus(): Promise<number>;
  /** Resolves once the printer confirms it printed up to receipt.confirm(id); rejects with the reason. */
  waitPrinted(id: string, timeoutMs?: number): Promise<void>;
  /**
   * Watches the status: callback runs on the event loop with the current status, then at each change,
   * and once with 'disconnected' and the reason; kinds: Push flags (0: all). Closing the printer ends it.
   */
  watchStatus(callback: (change: StatusChange) => void, kinds?: number): Promise<StatusWatch>;
  /** Closes, delivering what is still on its way; a second close does nothing. */
  close(): Promise<void>;
  /** Closes; a print queue's job is withdrawn instead of printed. */
  abandon(): Promise<void>;
}

/** One call of a status watch's callback. */
export interface StatusChange {
  event: 'changed' | 'disconnected';
  /** The status (every flag null for 'disconnected'). */
  status: Status;
  /** For 'disconnected', why (code DISCONNECTED); else null. */
  error: TilloroError | null;
  /** Whether the printer pushed the status rather than being asked for it (every 2 s). */
  pushed: boolean;
}

/** A status watch, from printer.watchStatus(); it keeps the program running until it ends. */
export declare class StatusWatch {
  private constructor();
  /** False once ended, or once the connection was lost. */
  readonly running: boolean;
  /** The reason the connection was lost, once it was. */
  readonly error: TilloroError | null;
  /** Ends the watch; resolves once no callback runs, and none will follow. */
  end(): Promise<void>;
}

/** The device of a hot-plug event (-1 or "" where the platform does not say). */
export interface UsbDevice { vendorId: number; productId: number; serialNumber: string; path: string }

/** A running USB hot-plug monitor, from hotplug(); it keeps the program running until stopped. */
export declare class Hotplug {
  private constructor();
  readonly running: boolean;
  /** Stops the monitor; resolves once no callback runs, and none will follow. */
  stop(): Promise<void>;
}

/** Starts a USB hot-plug monitor whose callback runs on the event loop (device null where the platform does not say). */
export declare function hotplug(callback: (event: 'arrived' | 'removed', device: UsbDevice | null) => void): Promise<Hotplug>;

/** TL_LOG_ERROR: only failed calls. */
export declare const LOG_ERROR: 1;
/** TL_LOG_INFO: also every bind, open, close and status answer. */
export declare const LOG_INFO: 2;
/** Hands the lines of TilloroEx's debug log to callback(level, line) on the event loop; null stops them. */
export declare function setLogCallback(callback: ((level: number, line: string) => void) | null, level?: number): void;

/** Opens "tcp://HOST[:PORT]", "serial:DEVICE?baud=N", "lpt:DEVICE", "usb://VVVV:PPPP" or "queue:NAME". */
export declare function open(address: string): Promise<Printer>;

/** One printer or port found ("" where unknown); address opens exactly it. */
export interface PrinterInfo {
  kind: string; address: string; vendorId: string; productId: string; serial: string;
  manufacturer: string; product: string; path: string; port: string; queue: string;
}

/** The printers and ports attached to this machine, as `tilloro list` shows them. */
export declare function listPrinters(): Promise<PrinterInfo[]>;
/** The hosts of an IPv4 range ("192.168.1.0/24", at most /20) that accept a connection on port. */
export declare function probeNetwork(range: string, port?: number, timeoutMs?: number): Promise<PrinterInfo[]>;
/** The loaded TilloroEx's version, "MAJOR.MINOR.PATCH". */
export declare function version(): string;
/** Binds the printer driver library at path (null: the default) unless one is bound already; before the first open. */
export declare function useDriver(path: string | null): Promise<void>;

export declare const Align: { readonly LEFT: 0; readonly CENTER: 1; readonly RIGHT: 2 };
export declare const Style: {
  readonly EMPHASIS: 1; readonly UNDERLINE: 2; readonly REVERSE: 3; readonly WIDTH: 4; readonly HEIGHT: 5;
  readonly FONT: 6; readonly ALIGN: 7; readonly LINE_SPACING: 8; readonly LEFT_MARGIN: 9;
  readonly UPSIDE_DOWN: 10; readonly TURNED: 11; readonly SYMBOL_SPACING: 16;
};
export declare const Dither: { readonly THRESHOLD: 0; readonly FLOYD_STEINBERG: 1; readonly ATKINSON: 2; readonly ORDERED: 3 };
export declare const Barcode: {
  readonly UPC_A: 65; readonly UPC_E: 66; readonly EAN13: 67; readonly EAN8: 68; readonly CODE39: 69;
  readonly ITF: 70; readonly CODABAR: 71; readonly CODE93: 72; readonly CODE128: 73;
  readonly GS1_128: 74; readonly DATABAR: 75; readonly DATABAR_LIMITED: 77; readonly DATABAR_EXPANDED: 78;
};
/** The QR codes of receipt.qrModel: MODEL_2 is receipt.qr; MICRO holds 1..35 bytes at level 0..2. */
export declare const QrModel: { readonly MODEL_1: 1; readonly MODEL_2: 2; readonly MICRO: 3 };
export declare const Hri: { readonly NONE: 0; readonly ABOVE: 1; readonly BELOW: 2; readonly BOTH: 3 };
/** The lines of rules, table borders and boxes. */
export declare const Line: { readonly NONE: 0; readonly SINGLE: 1; readonly DOUBLE: 2 };
/** What a cell does with text longer than its column: onto more lines, cut, or cut ending in an ellipsis. */
export declare const Overflow: { readonly WRAP: 0; readonly CLIP: 1; readonly ELLIPSIS: 2 };
/** Where a cell with fewer lines than its row goes. */
export declare const VerticalAlign: { readonly TOP: 0; readonly MIDDLE: 1; readonly BOTTOM: 2 };
/** Styles of one cell (receipt.cell), combined with |. */
export declare const CellStyle: { readonly NONE: 0; readonly EMPHASIS: 1; readonly UNDERLINE: 2; readonly REVERSE: 4 };

export type Column = number | { width: number; align?: number };
/** A cell's columns spanned (1 unless given), Align (its first column's unless given) and CellStyle bits. */
export type CellOptions = { span?: number; align?: number; style?: number };

/** A receipt being composed; every builder call returns it and throws a TilloroError on failure. */
export declare class Receipt {
  /**
   * A built-in profile: "80mm" (the default), "58mm", "impact40", or "80mm-jp", "80mm-cn", "80mm-tw"
   * and "80mm-kr" ("80mm" with the kanji font of Shift JIS, GB18030, Big5 or KS C 5601).
   */
  constructor(profile?: string);
  static fromProfileText(profileText: string): Receipt;
  static fromProfileFile(path: string): Receipt;
  /** Frees the receipt now (it is freed when collected otherwise). */
  close(): void;
  initialize(): this;
  text(text: string): this;
  line(text?: string): this;
  style(style: number, value: number): this;
  columnsPerLine(): number;
  replacement(character: string): this;
  columns(columns: Column[]): this;
  row(cells: Iterable<string>): this;
  /** A line of fill, '-' unless given (the C and C++ default is a solid rule, as ruleLine()). */
  rule(fill?: string): this;
  /** A solid rule, Line.SINGLE (the default) or Line.DOUBLE. */
  ruleLine(line?: number): this;
  tableBorder(line: number, box?: boolean): this;
  columnLayout(column: number, overflow?: number, verticalAlign?: number): this;
  tableRule(): this;
  tableEnd(): this;
  cell(text: string, options?: CellOptions): this;
  leftRight(left: string, right: string, fill?: string): this;
  feed(lines?: number): this;
  cut(partial?: boolean, feedLines?: number): this;
  drawer(pin?: number, onMs?: number, offMs?: number): this;
  qr(data: string | Uint8Array, moduleSize?: number, level?: number): this;
  pdf417(data: string | Uint8Array, columns?: number, level?: number, moduleWidth?: number): this;
  qrModel(data: string | Uint8Array, model: number, moduleSize?: number, level?: number): this;
  pdf417Rows(data: string | Uint8Array, columns?: number, rows?: number, level?: number, moduleWidth?: number,
             rowHeight?: number): this;
  barcode(type: number, data: string, height?: number, moduleWidth?: number, hri?: number): this;
  imageFile(path: string, width?: number, dither?: number): this;
  imageData(fileBytes: Uint8Array | ArrayBuffer, width?: number, dither?: number): this;
  imageGray(pixels: Uint8Array | ArrayBuffer, imageWidth: number, imageHeight: number, stride?: number,
            width?: number, dither?: number): this;
  imageRgba(pixels: Uint8Array | ArrayBuffer, imageWidth: number, imageHeight: number, stride?: number,
            width?: number, dither?: number): this;
  imageSettings(gamma?: number, threshold?: number): this;
  confirm(id: string): this;
  /** A ReceiptLine document; data (an object or JSON text) fills its {{name}} placeholders. */
  markup(document: string, data?: object | string | null): this;
  raw(bytes: Uint8Array | ArrayBuffer): this;
  /** The receipt's bytes so far, as a Buffer of its own. */
  bytes(): Buffer;
  /** What could not be done as asked (a character replaced, ...). */
  readonly notes: string[];
}

export declare const Delivery: { readonly AT_MOST_ONCE: 'at-most-once'; readonly AT_LEAST_ONCE: 'at-least-once' };
export type DeliveryRule = 'at-most-once' | 'at-least-once';
export declare const JobState: {
  readonly QUEUED: 'queued'; readonly SENDING: 'sending'; readonly PRINTED: 'printed';
  readonly UNKNOWN: 'unknown'; readonly FAILED: 'failed'; readonly DROPPED: 'dropped';
};
export type JobStateName = 'queued' | 'sending' | 'printed' | 'unknown' | 'failed' | 'dropped';
export declare const Resolve: { readonly REPRINT_AS_COPY: 'reprint-as-copy'; readonly DROP: 'drop' };
export type ResolveHow = 'reprint-as-copy' | 'drop';

/** The durable receipt spool (TilloroSpool.h): a directory of jobs sent to a printer in order. */
export declare class Spool {
  private constructor();
  /** Opens (or creates) the spool in directory; with an address, the library sends its jobs there. */
  static open(directory: string, address?: string | null, options?: { delivery?: DeliveryRule }): Promise<Spool>;
  readonly directory: string;
  /** Stores a receipt as a new job; resolves to its id once it is on the disk. */
  submit(data: Bytes | Receipt): Promise<string>;
  /** The job's state; null for an id not in the spool. */
  state(id: string): Promise<JobStateName | null>;
  /** Waits up to timeoutMs until the job has left "queued" and "sending"; resolves to its state then. */
  wait(id: string, timeoutMs: number): Promise<JobStateName>;
  /** Settles an unknown job ("reprint-as-copy") or drops a queued, unknown or failed one ("drop"). */
  resolve(id: string, how: ResolveHow): Promise<void>;
  /** The jobs in queue order. */
  jobs(): Promise<{ id: string; state: JobStateName }[]>;
  /** Why the job is in its state ("held: paper out", ...); "" for nothing, null for an unknown id. */
  reason(id: string): Promise<string | null>;
  /** The directory's damaged or foreign files, one line each. */
  problems(): Promise<string[]>;
  /** Closes the spool once its running waits have ended; a second close does nothing. */
  close(): Promise<void>;
}
