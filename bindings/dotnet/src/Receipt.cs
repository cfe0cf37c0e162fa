// Composing receipts with the receipt library: each call adds to the
// receipt and returns it, so calls chain.
using System;
using Microsoft.Win32.SafeHandles;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace TilloroEx
{
    /// <summary>A TlReceipt*; releasing it frees the receipt (TlReceiptFree).</summary>
    public sealed class ReceiptSafeHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public ReceiptSafeHandle() : base(true) { }
        internal ReceiptSafeHandle(IntPtr receipt) : base(true) { SetHandle(receipt); }

        protected override bool ReleaseHandle()
        {
            NativeMethods.TlReceiptFree(handle);
            return true;
        }
    }

    public enum Align { Left = 0, Center = 1, Right = 2 }

    /// <summary>What Receipt.Style sets (TL_STYLE_...).</summary>
    public enum Style
    {
        Emphasis = 1, Underline = 2, Reverse = 3, Width = 4, Height = 5, Font = 6, Align = 7,
        LineSpacing = 8, LeftMargin = 9,
        /// <summary>0 or 1: lines printed turned 180 degrees.</summary>
        UpsideDown = 10,
        /// <summary>0 or 1: characters turned 90 degrees clockwise.</summary>
        Turned = 11,
        /// <summary>1 (the default): room around symbols; 0: none.</summary>
        SymbolSpacing = 16,
    }

    public enum Dither { Threshold = 0, FloydSteinberg = 1, Atkinson = 2, Ordered = 3 }

    /// <summary>Barcode symbologies, numbered as the printer's GS k (TL_BARCODE_...).</summary>
    public enum Barcode
    {
        UpcA = 65, UpcE = 66, Ean13 = 67, Ean8 = 68, Code39 = 69, Itf = 70, Codabar = 71,
        /// <summary>1..255 ASCII characters.</summary>
        Code93 = 72,
        Code128 = 73,
        /// <summary>GS1 element strings, each AI in parentheses: "(01)09501101530003(10)AB1".</summary>
        Gs1_128 = 74,
        /// <summary>GS1 DataBar omnidirectional: a GTIN of 13 digits, or 14 with its check digit.</summary>
        DataBar = 75,
        /// <summary>As DataBar, the GTIN starting 0 or 1.</summary>
        DataBarLimited = 77,
        /// <summary>GS1 element strings, as Gs1_128.</summary>
        DataBarExpanded = 78,
    }

    /// <summary>The QR codes of Receipt.QrModel (TL_QR_...).</summary>
    public enum QrModel
    {
        /// <summary>1..1167 bytes, drawn by the printer only (a profile without "qr": NotSupported).</summary>
        Model1 = 1,
        /// <summary>The QR code of Receipt.Qr.</summary>
        Model2 = 2,
        /// <summary>Micro QR: 1..35 bytes, level 0..2.</summary>
        Micro = 3,
    }

    public enum Hri { None = 0, Above = 1, Below = 2, Both = 3 }

    /// <summary>The lines of rules, table borders and boxes (TL_LINE_...; Line is the text call).</summary>
    public enum LineStyle { None = 0, Single = 1, Double = 2 }

    /// <summary>What a cell does with text longer than its column (TL_OVERFLOW_...).</summary>
    public enum Overflow
    {
        /// <summary>Onto more lines of the row (the default).</summary>
        Wrap = 0,
        /// <summary>Cut at the column's edge.</summary>
        Clip = 1,
        /// <summary>Cut, ending in U+2026 ("..." where no code page has it).</summary>
        Ellipsis = 2,
    }

    /// <summary>Where a cell with fewer lines than its row goes (TL_VALIGN_...).</summary>
    public enum VerticalAlign { Top = 0, Middle = 1, Bottom = 2 }

    /// <summary>Styles of one cell (TL_CELL_...), on top of the receipt's.</summary>
    [Flags]
    public enum CellStyle { None = 0, Emphasis = 1, Underline = 2, Reverse = 4 }

    /// <summary>
    /// A receipt being composed (TilloroReceipt.h): text is UTF-8 on the way
    /// in, sent in the printer's code pages. A failed call throws
    /// TilloroException (BadArgument, NotFound, ...) and adds nothing. One
    /// thread at a time; Dispose frees it.
    /// </summary>
    public sealed class Receipt : IDisposable
    {
        readonly ReceiptSafeHandle receipt;

        /// <summary>
        /// A receipt for a built-in profile: "80mm", "58mm", "impact40", or "80mm-jp", "80mm-cn",
        /// "80mm-tw" and "80mm-kr" ("80mm" with the kanji font of Shift JIS, GB18030, Big5 or KS C 5601).
        /// </summary>
        public Receipt(string profile = "80mm") : this(NativeMethods.TlReceiptCreate(NativeText.Utf8(profile))) { }

        Receipt(IntPtr created)
        {
            if (created == IntPtr.Zero) throw TilloroException.LastReceipt();
            receipt = new ReceiptSafeHandle(created);
        }

        /// <summary>A receipt for a profile described as text ("paper-width = 512", one key a line).</summary>
        public static Receipt WithProfile(string profileText)
        {
            return new Receipt(NativeMethods.TlReceiptCreateWithProfile(NativeText.Utf8(profileText)));
        }

        /// <summary>A receipt for a profile file.</summary>
        public static Receipt FromProfileFile(string path)
        {
            return new Receipt(NativeMethods.TlReceiptCreateFromProfileFile(NativeText.Utf8(path)));
        }

        ReceiptSafeHandle Live()
        {
            if (receipt.IsClosed) throw new ObjectDisposedException(nameof(Receipt));
            return receipt;
        }

        Receipt Check(int result)
        {
            if (result != 0) throw TilloroException.LastReceipt();
            return this;
        }

        public Receipt Initialize() { return Check(NativeMethods.TlReceiptInitialize(Live())); }
        /// <summary>Text wrapped at the line width; "\n" ends a line.</summary>
        public Receipt Text(string text) { return Check(NativeMethods.TlReceiptText(Live(), NativeText.Utf8(text))); }
        /// <summary>The text and a line end.</summary>
        public Receipt Line(string text = "") { return Check(NativeMethods.TlReceiptLine(Live(), NativeText.Utf8(text))); }
        public Receipt Style(Style style, int value) { return Check(NativeMethods.TlReceiptStyle(Live(), (int)style, value)); }
        public Receipt Style(Style style, bool on) { return Style(style, on ? 1 : 0); }
        public Receipt Align(Align align) { return Style(TilloroEx.Style.Align, (int)align); }
        /// <summary>The characters per line at the current font, width and margin.</summary>
        public int ColumnsPerLine { get { return NativeMethods.TlReceiptColumnsPerLine(Live()); } }
        /// <summary>The replacement for characters no code page has ("?" by default).</summary>
        public Receipt Replacement(string character)
        {
            return Check(NativeMethods.TlReceiptSetReplacement(Live(), NativeText.Utf8(character)));
        }

        /// <summary>A table's columns: widths in characters (0: the rest of the line), aligns (null: all left).</summary>
        public Receipt Columns(int[] widths, Align[] aligns = null)
        {
            if (widths == null) throw new ArgumentNullException(nameof(widths));
            if (aligns != null && aligns.Length != widths.Length)
                throw new ArgumentException("one alignment for each column", nameof(aligns));
            int[] alignValues = aligns == null ? null : Array.ConvertAll(aligns, a => (int)a);
            return Check(NativeMethods.TlReceiptColumns(Live(), widths.Length, widths, alignValues));
        }

        /// <summary>One row of the table, each cell wrapped in its column.</summary>
        public Receipt Row(params string[] cells)
        {
            if (cells == null) throw new ArgumentNullException(nameof(cells));
            IntPtr[] texts = new IntPtr[cells.Length];
            try
            {
                for (int i = 0; i < cells.Length; i++)
                {
                    byte[] text = NativeText.Utf8(cells[i] ?? "");
                    texts[i] = Marshal.AllocHGlobal(text.Length);
                    Marshal.Copy(text, 0, texts[i], text.Length);
                }
                return Check(NativeMethods.TlReceiptRow(Live(), cells.Length, texts));
            }
            finally
            {
                foreach (IntPtr text in texts)
                    if (text != IntPtr.Zero) Marshal.FreeHGlobal(text);
            }
        }

        /// <summary>
        /// A line of fill across the paper. The assembly's default stays "-", a line of dashes, where
        /// the C and C++ default is a solid rule (TlReceiptRule with NULL): Rule("\u2500") or RuleLine()
        /// prints that one.
        /// </summary>
        public Receipt Rule(string fill = "-") { return Check(NativeMethods.TlReceiptRule(Live(), NativeText.Utf8(fill))); }

        /// <summary>
        /// A solid rule across the line, LineStyle.Single or LineStyle.Double: box drawing characters where a
        /// code page of the profile has them, else an image line one text line high.
        /// </summary>
        public Receipt RuleLine(LineStyle line = LineStyle.Single) { return Check(NativeMethods.TlReceiptRuleLine(Live(), (int)line)); }

        /// <summary>
        /// The table's lines between its columns, and with box a frame around it. A box's top goes out
        /// with the next row, its bottom with TableEnd; Columns ends the table before and keeps its lines.
        /// </summary>
        public Receipt TableBorder(LineStyle line, bool box = false)
        {
            return Check(NativeMethods.TlReceiptTableBorder(Live(), (int)line, box ? 1 : 0));
        }

        /// <summary>Column column's (0..) overflow and vertical alignment.</summary>
        public Receipt ColumnLayout(int column, Overflow overflow = Overflow.Wrap,
                                    VerticalAlign verticalAlign = VerticalAlign.Top)
        {
            return Check(NativeMethods.TlReceiptColumnLayout(Live(), column, (int)overflow, (int)verticalAlign));
        }

        /// <summary>A line across the table before its next row, joined to the column lines.</summary>
        public Receipt TableRule() { return Check(NativeMethods.TlReceiptTableRule(Live())); }

        /// <summary>Ends the table: the box's bottom (and a rule asked for after the last row).</summary>
        public Receipt TableEnd() { return Check(NativeMethods.TlReceiptTableEnd(Live())); }

        /// <summary>
        /// One cell of a row given cell by cell, spanning span columns (1..), aligned by align (null:
        /// as its first column). The row prints when its cells fill the columns; a cell spanning past
        /// the last column throws (BadArgument) and leaves the row begun as it was.
        /// </summary>
        public Receipt Cell(string text, int span = 1, Align? align = null, CellStyle style = CellStyle.None)
        {
            return Check(NativeMethods.TlReceiptCell(Live(), NativeText.Utf8(text ?? ""), span,
                                                     align.HasValue ? (int)align.Value : -1, (int)style));
        }

        /// <summary>left at the left, right at the right, fill between: "TOTAL ...... 4.30".</summary>
        public Receipt LeftRight(string left, string right, string fill = " ")
        {
            return Check(NativeMethods.TlReceiptLeftRight(Live(), NativeText.Utf8(left ?? ""),
                                                          NativeText.Utf8(right ?? ""), NativeText.Utf8(fill)));
        }

        public Receipt Feed(int lines = 1) { return Check(NativeMethods.TlReceiptFeed(Live(), lines)); }
        public Receipt Cut(bool partial = false, int feedLines = 3)
        {
            return Check(NativeMethods.TlReceiptCut(Live(), partial ? 1 : 0, feedLines));
        }
        /// <summary>Pulses the cash drawer on connector pin 2 or 5.</summary>
        public Receipt Drawer(int pin = 2, int onMs = 100, int offMs = 200)
        {
            return Check(NativeMethods.TlReceiptDrawer(Live(), pin, onMs, offMs));
        }

        /// <summary>A QR code of the text's UTF-8 bytes; level 0..3 (L, M, Q, H).</summary>
        public Receipt Qr(string data, int moduleSize = 6, int level = 1)
        {
            return Check(NativeMethods.TlReceiptQr(Live(), NativeText.Utf8(data), moduleSize, level));
        }

        public Receipt Pdf417(string data, int columns = 0, int level = 1, int moduleWidth = 3)
        {
            return Check(NativeMethods.TlReceiptPdf417(Live(), NativeText.Utf8(data), columns, level, moduleWidth));
        }

        /// <summary>A QR code of the model given: Model2 is Qr; Micro takes level 0..2 (L, M, Q).</summary>
        public Receipt QrModel(string data, QrModel model, int moduleSize = 6, int level = 1)
        {
            return Check(NativeMethods.TlReceiptQrModel(Live(), NativeText.Utf8(data), (int)model, moduleSize, level));
        }

        /// <summary>
        /// A PDF417 symbol with its rows: 0 (as many as the data needs) or 3..90, each rowHeight
        /// modules high (2..8; Pdf417 takes 3).
        /// </summary>
        public Receipt Pdf417Rows(string data, int columns = 0, int rows = 0, int level = 1, int moduleWidth = 3,
                                  int rowHeight = 3)
        {
            return Check(NativeMethods.TlReceiptPdf417Rows(Live(), NativeText.Utf8(data), columns, rows, level,
                                                           moduleWidth, rowHeight));
        }

        public Receipt Barcode(Barcode type, string data, int height = 80, int moduleWidth = 3, Hri hri = Hri.Below)
        {
            return Check(NativeMethods.TlReceiptBarcode(Live(), (int)type, NativeText.Utf8(data), height,
                                                        moduleWidth, (int)hri));
        }

        /// <summary>A PNG or JPEG file, scaled to width dots (0: as it is), dithered.</summary>
        public Receipt ImageFile(string path, int width = 0, Dither dither = Dither.FloydSteinberg)
        {
            return Check(NativeMethods.TlReceiptImageFile(Live(), NativeText.Utf8(path), width, (int)dither));
        }

        /// <summary>A PNG or JPEG file's bytes.</summary>
        public Receipt ImageData(byte[] fileBytes, int width = 0, Dither dither = Dither.FloydSteinberg)
        {
            if (fileBytes == null) throw new ArgumentNullException(nameof(fileBytes));
            return Check(NativeMethods.TlReceiptImageData(Live(), fileBytes, (UIntPtr)(uint)fileBytes.Length, width,
                                                          (int)dither));
        }

        /// <summary>8-bit grey pixels (0 black, 255 white), rows of stride bytes.</summary>
        public Receipt ImageGray(byte[] pixels, int imageWidth, int imageHeight, int stride, int width = 0,
                                 Dither dither = Dither.FloydSteinberg)
        {
            if (pixels == null) throw new ArgumentNullException(nameof(pixels));
            if ((long)stride * imageHeight > pixels.Length || imageWidth > stride)
                throw new ArgumentException("fewer pixels than imageHeight rows of stride bytes", nameof(pixels));
            return Check(NativeMethods.TlReceiptImageGray(Live(), pixels, imageWidth, imageHeight, stride, width,
                                                          (int)dither));
        }

        /// <summary>8-bit red, green, blue and alpha pixels, rows of stride bytes, put on white paper by their alpha.</summary>
        public Receipt ImageRgba(byte[] pixels, int imageWidth, int imageHeight, int stride, int width = 0,
                                 Dither dither = Dither.FloydSteinberg)
        {
            if (pixels == null) throw new ArgumentNullException(nameof(pixels));
            if ((long)stride * imageHeight > pixels.Length || 4L * imageWidth > stride)
                throw new ArgumentException("fewer pixels than imageHeight rows of stride bytes", nameof(pixels));
            return Check(NativeMethods.TlReceiptImageRgba(Live(), pixels, imageWidth, imageHeight, stride, width,
                                                          (int)dither));
        }

        /// <summary>
        /// How the images that follow turn to black and white: each grey level g (0..1) becomes
        /// g to the power gamma (0.1..10; above 1 darkens the middle greys) before dithering, and
        /// Dither.Threshold makes a dot black below threshold (1..255).
        /// </summary>
        public Receipt ImageSettings(double gamma = 1.0, int threshold = 128)
        {
            return Check(NativeMethods.TlReceiptImageSettings(Live(), gamma, threshold));
        }

        /// <summary>Ends the receipt with the print confirmation request for id (four characters); Printer.WaitPrinted(id) waits for it.</summary>
        public Receipt Confirm(string id) { return Check(NativeMethods.TlReceiptConfirm(Live(), NativeText.Utf8(id))); }

        /// <summary>
        /// A ReceiptLine document (docs/receipts.md). A malformed document
        /// throws TilloroException (BadArgument) whose reason begins
        /// "line L, column C: ", and adds nothing.
        /// </summary>
        public Receipt Markup(string document)
        {
            if (document == null) throw new ArgumentNullException(nameof(document));
            return Check(NativeMethods.TlReceiptMarkup(Live(), NativeText.Utf8(document)));
        }

        /// <summary>
        /// A ReceiptLine document whose "{{name}}" placeholders are filled
        /// from json, a JSON object ("a.b" looks into an object): a value is
        /// always text, never markup.
        /// </summary>
        public Receipt MarkupWith(string document, string json)
        {
            if (document == null) throw new ArgumentNullException(nameof(document));
            if (json == null) throw new ArgumentNullException(nameof(json));
            return Check(NativeMethods.TlReceiptMarkupWith(Live(), NativeText.Utf8(document), NativeText.Utf8(json)));
        }

        /// <summary>Bytes added as they are.</summary>
        public Receipt Raw(byte[] data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            return Check(NativeMethods.TlReceiptRaw(Live(), data, (UIntPtr)(uint)data.Length));
        }

        /// <summary>A copy of the receipt's bytes so far.</summary>
        public byte[] Bytes()
        {
            UIntPtr length;
            IntPtr data = NativeMethods.TlReceiptBytes(Live(), out length);
            byte[] bytes = new byte[checked((int)length.ToUInt64())];
            if (bytes.Length > 0) Marshal.Copy(data, bytes, 0, bytes.Length);
            return bytes;
        }

        /// <summary>What could not be done as asked (a character replaced, a code page the system lacks, ...).</summary>
        public IList<string> Notes()
        {
            int count = NativeMethods.TlReceiptNoteCount(Live());
            var notes = new List<string>(count);
            for (int i = 0; i < count; i++) notes.Add(NativeText.FromUtf8(NativeMethods.TlReceiptNote(receipt, i)));
            return notes;
        }

        public void Dispose() { receipt.Dispose(); }
    }
}
