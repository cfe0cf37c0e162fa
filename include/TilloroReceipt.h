/*
 * TilloroReceipt.h - composing receipts: text, styles, columns, images,
 * symbols, cut and drawer, turned into the bytes a receipt printer takes.
 *
 * The receipt library (TilloroReceipt.dll / libTilloroReceipt.so) does no
 * input or output: a receipt is composed and its bytes are handed to any
 * stream (TlWrite, TilloroStream::write, a file). It does not need
 * TilloroEx; it uses TilloroApi.h only for the error codes.
 *
 * Profiles
 *     What a printer can do: its paper width in dots, the characters per
 *     line of fonts A and B, its code page table (the ESC t numbers it
 *     has, in the order they are to be tried), how it takes images and
 *     which symbols it draws itself. Built in:
 *         "80mm"      a thermal printer, 576 dots, 48 / 64 characters
 *         "58mm"      a thermal printer, 384 dots, 32 / 42 characters
 *         "impact40"  a dot-matrix impact printer of 40 / 42 characters,
 *                     8-dot column images, no symbols of its own
 *         "80mm-jp", "80mm-cn", "80mm-tw", "80mm-kr"
 *                     "80mm" with a double-byte font: kanji = shift-jis,
 *                     gb18030, big5 and ks-c-5601 (and, for Japan, the
 *                     Katakana page last in its table)
 *     Another is described as text, one "key = value" a line ('#' starts
 *     a comment), keys as below; keys not given keep the "80mm" values:
 *         name = Kitchen printer
 *         paper-width = 512          dots
 *         columns-a = 42             characters per line, font A
 *         columns-b = 56             font B
 *         code-pages = 0 2 16 19     ESC t numbers (see below)
 *         image = raster | column | column8 | graphics
 *         band-bytes = 4096          most bytes of image data in one command
 *         symbols = qr pdf417 barcode gs1   those the printer draws; the
 *                                   others are drawn as images (not on
 *                                   Windows, which lacks the encoders:
 *                                   NOT_SUPPORTED). "barcode" is GS k's
 *                                   UPC, EAN, CODE39, ITF, CODABAR, CODE93
 *                                   and CODE128; "gs1" GS1-128 and GS1
 *                                   DataBar; "micro-qr" micro QR codes
 *                                   (with "qr"). Built in: all but micro QR
 *                                   ("impact40": none)
 *         turns = upside-down 90     the turned text the printer prints
 *                                   (ESC {, ESC V; none: neither; all
 *                                   but impact40 have both)
 *         fonts = FILE...            the fonts drawn text is drawn with, tried
 *                                   in order for each character (paths
 *                                   without spaces; default: the installed
 *                                   Noto Sans fonts and Noto Sans CJK)
 *         kanji = shift-jis | gb18030 | big5 | ks-c-5601 | none
 *                                   the printer's double-byte font (kanji
 *                                   mode), see below
 *         thai-marks = combined | separate
 *                                   combined: the printer prints Thai marks
 *                                   above and below in their letter's cell,
 *                                   so Thai goes out as text (default
 *                                   separate: Thai lines with marks are drawn)
 *
 * Code pages
 *     Text is UTF-8. Each character goes out in the printer's current code
 *     page when that page has it, otherwise in the first page of the
 *     profile's table that has it (ESC t is sent only when the page
 *     changes). A character no page has is replaced by the replacement
 *     ("?" unless set) and a note says which. The ESC t numbers known:
 *     0 PC437, 1 Katakana, 2 PC850, 3 PC860, 4 PC863, 5 PC865, 11 PC851,
 *     12 PC853, 13 PC857 (with the euro at 0xD5), 14 PC737, 15 ISO 8859-7,
 *     16 WPC1252, 17 PC866, 18 PC852, 19 PC858, 20-26 the Thai character
 *     codes 42, 11, 13, 14, 16, 17 and 18 (their Thai letters, in the
 *     places of TIS-620), 30 TCVN-3 (Vietnamese: the small letters and
 *     the seven capitals of their own, A breve to D stroke), 31 TCVN-3
 *     capitals (its capitals, digits and signs; not its a..z), 32 PC720,
 *     33 WPC775, 34 PC855, 35 PC861, 36 PC862, 37 PC864, 38 PC869, 39 ISO 8859-2, 40 ISO 8859-15,
 *     41 PC1098, 42 PC774, 43 PC772, 44 PC1125, 45-52 WPC1250-WPC1258,
 *     53 KZ-1048. A page the system's converter lacks (Linux: PC853,
 *     PC720, PC1098; Windows: those it has no code page for) is passed
 *     over with a note.
 *
 * Kanji mode
 *     On a profile with "kanji", a character of two cells that no code
 *     page has and the double-byte set has (JIS X 0208 for Shift JIS, the
 *     two-byte codes of GB18030, Big5, KS C 5601) goes out as its two
 *     bytes in kanji mode, in font A (in font B it is drawn). FS & turns
 *     the mode on before such a character; printable ASCII stays in it;
 *     FS . turns it off before any other byte of a code page. ESC @ is
 *     followed by FS . (and, for Shift JIS, FS C 1), and underline also
 *     sets kanji mode's (FS -).
 *
 * Drawn text
 *     Where the library is built with the text stack (HarfBuzz, FriBidi,
 *     FreeType and libunistring: Linux), a line with a character none of
 *     the profile's pages has, or with right-to-left letters or combining
 *     marks the printer would print unjoined, left to right or in cells of
 *     their own (Thai marks not, where thai-marks = combined), is drawn: the whole line, as an image line at the
 *     printer's cell size (12 x 24 dots for font A on the 80mm profile),
 *     with its styles (emphasis, underline, reverse, width, height).
 *     Mixed right-to-left text is put in reading order; a right-to-left
 *     line is aligned right where the alignment is left (table rows and
 *     leftRight lines keep their columns). A character no font has is
 *     replaced. One note says how many characters were drawn. A drawn
 *     line goes into the bytes when it ends (line, "\n", or a command that
 *     ends the line). Without the text stack (Windows for now) such
 *     characters are replaced, with a note each, as the pages decide.
 *
 * Layout
 *     Lines are as wide as the current font and character width allow
 *     (the profile's characters per line, less the left margin, divided by
 *     the width). Text wraps at spaces; a word longer than a line is cut.
 *     Widths count cells: East Asian wide and fullwidth characters take
 *     two, combining marks none (where the text stack is built in; one
 *     each otherwise), in lines, columns, leftRight and wrapping.
 *
 * Errors
 *     Every C function that can fail returns a TL_ERROR_... code
 *     (TilloroApi.h; 0 for success) and records it with a one-line reason
 *     for the calling thread, read with TlReceiptLastError and
 *     TlReceiptLastErrorMessage until the thread's next call here. A
 *     failed call adds nothing to the receipt. The C++ class throws
 *     TilloroReceiptError instead. No exception crosses the C interface.
 *
 * Threads
 *     A receipt is used by one thread at a time; different receipts may be
 *     used from different threads.
 */
#ifndef TILLORO_RECEIPT_H
#define TILLORO_RECEIPT_H

#include <stddef.h>

#include "TilloroApi.h"

#if defined(_WIN32)
#if defined(TILLORO_RECEIPT_BUILDING)
#define TILLORO_RECEIPT_API __declspec(dllexport)
#else
#define TILLORO_RECEIPT_API __declspec(dllimport)
#endif
#else
#define TILLORO_RECEIPT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TlReceipt TlReceipt;

/* Alignment of text, images, symbols and table cells. */
enum TlReceiptAlign { TL_ALIGN_LEFT = 0, TL_ALIGN_CENTER = 1, TL_ALIGN_RIGHT = 2 };

/* What TlReceiptStyle sets. */
enum TlReceiptStyleId {
    TL_STYLE_EMPHASIS = 1,     /* 0 or 1 */
    TL_STYLE_UNDERLINE = 2,    /* 0, 1 or 2 dots */
    TL_STYLE_REVERSE = 3,      /* 0 or 1: white on black */
    TL_STYLE_WIDTH = 4,        /* character width 1..8 */
    TL_STYLE_HEIGHT = 5,       /* character height 1..8 */
    TL_STYLE_FONT = 6,         /* 0 font A, 1 font B */
    TL_STYLE_ALIGN = 7,        /* TL_ALIGN_... */
    TL_STYLE_LINE_SPACING = 8, /* dots 0..255; -1 the printer's default */
    TL_STYLE_LEFT_MARGIN = 9,  /* dots from the paper's left edge */
    TL_STYLE_UPSIDE_DOWN = 10, /* 0 or 1: lines printed turned 180 degrees (ESC {) */
    TL_STYLE_TURNED = 11,      /* 0 or 1: characters turned 90 degrees clockwise (ESC V) */
    TL_STYLE_SYMBOL_SPACING = 16 /* 1 (default): room around symbols, 0: none ("Symbols, further") */
};

/* How TlReceiptImage... turn grey into black and white. */
enum TlReceiptDither {
    TL_DITHER_THRESHOLD = 0,      /* black below half grey */
    TL_DITHER_FLOYD_STEINBERG = 1,
    TL_DITHER_ATKINSON = 2,
    TL_DITHER_ORDERED = 3         /* a 4x4 Bayer matrix */
};

/* TlReceiptBarcode symbologies, numbered as the printer's GS k. */
enum TlReceiptBarcodeType {
    TL_BARCODE_UPC_A = 65,
    TL_BARCODE_UPC_E = 66,
    TL_BARCODE_EAN13 = 67,
    TL_BARCODE_EAN8 = 68,
    TL_BARCODE_CODE39 = 69,
    TL_BARCODE_ITF = 70,
    TL_BARCODE_CODABAR = 71,
    TL_BARCODE_CODE93 = 72,
    TL_BARCODE_CODE128 = 73,
    /* GS1 symbologies (see "Symbols, further" below) */
    TL_BARCODE_GS1_128 = 74,
    TL_BARCODE_DATABAR = 75,          /* GS1 DataBar omnidirectional */
    TL_BARCODE_DATABAR_LIMITED = 77,
    TL_BARCODE_DATABAR_EXPANDED = 78
};

/* Where a barcode's readable text goes. */
enum TlReceiptHri { TL_HRI_NONE = 0, TL_HRI_ABOVE = 1, TL_HRI_BELOW = 2, TL_HRI_BOTH = 3 };

/*
 * Creates an empty receipt for a built-in profile ("80mm", "58mm",
 * "impact40"; NULL means "80mm"), or for a profile described as text
 * (TlReceiptCreateWithProfile) or in a file (TlReceiptCreateFromProfileFile,
 * a UTF-8 path). The receipt begins with ESC @ (initialise). NULL when the
 * profile is unknown or malformed (BAD_ARGUMENT), or the file is missing,
 * a folder or no regular file (NOT_FOUND); the last error says why.
 */
TILLORO_RECEIPT_API TlReceipt* TlReceiptCreate(const char* profileName);
TILLORO_RECEIPT_API TlReceipt* TlReceiptCreateWithProfile(const char* profileText);
TILLORO_RECEIPT_API TlReceipt* TlReceiptCreateFromProfileFile(const char* path);

/* Frees the receipt. NULL: no effect. */
TILLORO_RECEIPT_API void TlReceiptFree(TlReceipt* receipt);

/* ESC @: the printer's and the builder's styles back to their defaults. */
TILLORO_RECEIPT_API int TlReceiptInitialize(TlReceipt* receipt);

/*
 * UTF-8 text, wrapped at the line width; "\n" ends a line. TlReceiptLine
 * adds the text and ends the line. Invalid UTF-8 is replaced as a
 * character no page has.
 */
TILLORO_RECEIPT_API int TlReceiptText(TlReceipt* receipt, const char* utf8);
TILLORO_RECEIPT_API int TlReceiptLine(TlReceipt* receipt, const char* utf8);

/* Sets one style (TL_STYLE_...) from here on. Out of range: BAD_ARGUMENT. */
TILLORO_RECEIPT_API int TlReceiptStyle(TlReceipt* receipt, int style, int value);

/* The characters per line at the current font, width and margin. */
TILLORO_RECEIPT_API int TlReceiptColumnsPerLine(const TlReceipt* receipt);

/*
 * The replacement for characters no code page has (UTF-8, one character
 * the pages have; "?" by default).
 */
TILLORO_RECEIPT_API int TlReceiptSetReplacement(TlReceipt* receipt, const char* utf8);

/*
 * A table: TlReceiptColumns sets count columns of widths[i] cells
 * (0: what is left of the line) aligned by aligns[i] (TL_ALIGN_...; NULL:
 * all left), one space apart. TlReceiptRow prints one row of count cells,
 * each wrapped in its column; the row takes as many lines as its longest
 * cell.
 */
TILLORO_RECEIPT_API int TlReceiptColumns(TlReceipt* receipt, int count, const int* widths,
                                         const int* aligns);
TILLORO_RECEIPT_API int TlReceiptRow(TlReceipt* receipt, int count, const char* const* cells);

/*
 * A line of fill (one character; NULL: a solid single rule, U+2500)
 * across the line. The box drawing lines U+2500 and U+2550 make a solid
 * single and double rule: as text where a code page has them, else as an
 * image line (TlReceiptRuleLine).
 */
TILLORO_RECEIPT_API int TlReceiptRule(TlReceipt* receipt, const char* fill);

/*
 * left at the left, right at the right, fill (NULL: " ") between:
 * "Total ........ 7.40". A left part too long wraps; right stays on its
 * last line.
 */
TILLORO_RECEIPT_API int TlReceiptLeftRight(TlReceipt* receipt, const char* left, const char* right,
                                           const char* fill);

/* Ends a started line, then feeds lines (0..255) at the line spacing. */
TILLORO_RECEIPT_API int TlReceiptFeed(TlReceipt* receipt, int lines);

/* Feeds feedLines (0..255) and cuts: partial 1 leaves a point uncut. */
TILLORO_RECEIPT_API int TlReceiptCut(TlReceipt* receipt, int partial, int feedLines);

/* Pulses the cash drawer on connector pin 2 or 5 for onMs, then offMs (2..510 each). */
TILLORO_RECEIPT_API int TlReceiptDrawer(TlReceipt* receipt, int pin, int onMs, int offMs);

/*
 * A QR code (model 2) of data (1..7089 bytes, taken as they are), modules
 * of moduleSize dots (1..16), error correction level 0..3 (L, M, Q, H),
 * placed by the current alignment on a line of its own.
 *
 * QR codes, PDF417 symbols and barcodes are checked alike whether the
 * printer draws them or they are drawn as images: the data must fit the
 * symbol at its error correction level and the symbol (a QR code with its
 * quiet zone) the line's width, and an EAN-13, EAN-8, UPC-A or UPC-E
 * check digit given must be right; otherwise BAD_ARGUMENT says why. The
 * Windows build has no encoder to measure with: there the printer judges
 * the capacity and the width of the symbols it draws.
 */
TILLORO_RECEIPT_API int TlReceiptQr(TlReceipt* receipt, const char* data, int moduleSize, int level);

/*
 * A PDF417 symbol of data (1..1800 bytes), columns 0 (automatic) or 1..30,
 * error correction level 0..8, modules of moduleWidth dots (2..8).
 */
TILLORO_RECEIPT_API int TlReceiptPdf417(TlReceipt* receipt, const char* data, int columns, int level,
                                        int moduleWidth);

/*
 * A 1-D barcode (TL_BARCODE_...) of data, checked for the symbology
 * (digits for UPC/EAN/ITF, ...). CODE128 data is plain ASCII: the code
 * sets are chosen here (C for runs of digits). height in dots (1..255),
 * moduleWidth 2..6, hri TL_HRI_.... BAD_ARGUMENT for data the symbology
 * cannot take.
 */
TILLORO_RECEIPT_API int TlReceiptBarcode(TlReceipt* receipt, int type, const char* data, int height,
                                         int moduleWidth, int hri);

/*
 * Symbols, further.
 *
 * Room around symbols: by default a QR code (and a micro QR code) keeps a
 * quiet zone of 4 modules on every side, a PDF417 symbol 2, a barcode 10
 * modules left and right, and at least 16 dots are fed under every symbol
 * (the printer's ESC J), so that consecutive symbols, and a symbol and the
 * text under it, do not touch (a symbol after another, with only styles
 * between them, shares the room the first left under it). A left- or
 * right-aligned symbol the printer draws is moved in by its quiet zone
 * (GS L, GS W, put back after it); a symbol drawn as an image has its
 * quiet zones in the image. The width check counts the quiet zones.
 * TlReceiptStyle(r, TL_STYLE_SYMBOL_SPACING, 0) leaves no room from there
 * on (a QR code's width is checked with its quiet zone all the same); 1,
 * and TlReceiptInitialize, bring it back.
 *
 * Barcodes: TlReceiptBarcode takes these types too:
 *     TL_BARCODE_CODE93            1..255 ASCII characters
 *     TL_BARCODE_GS1_128           GS1 element strings, each AI in
 *     TL_BARCODE_DATABAR_EXPANDED  parentheses: "(01)09501101530003(10)AB1";
 *                                  a GTIN (AI 01, 02) or SSCC (00) has its
 *                                  check digit, and it must be right
 *     TL_BARCODE_DATABAR           a GTIN of 13 digits, or 14 with its
 *     TL_BARCODE_DATABAR_LIMITED   check digit (limited: starting 0 or 1)
 * The printer draws CODE93 where the profile has "barcode", the GS1 ones
 * where it has "barcode" and "gs1"; the others are drawn as images, with
 * the readable text ("(01)" and the GTIN for DataBar) as lines above or
 * below. The printer's GS1 data: the element strings with their
 * parentheses (the printer prints them as the readable text) and FNC1
 * ("{1") after a value of no predefined length that another follows;
 * DataBar omnidirectional and limited: the 13 digits.
 */

/* TlReceiptQrModel models. */
enum TlReceiptQrModel { TL_QR_MODEL_1 = 1, TL_QR_MODEL_2 = 2, TL_QR_MICRO = 3 };

/*
 * A QR code as TlReceiptQr, of the model given: TL_QR_MODEL_2 is
 * TlReceiptQr; TL_QR_MODEL_1 (1..1167 bytes) is sent to the printer,
 * which judges its capacity and width (no encoder here makes model 1: a
 * profile without "qr" gets NOT_SUPPORTED); TL_QR_MICRO (1..35 bytes,
 * level 0..2: micro QR has no H) is drawn by the printer where the profile
 * has "qr" and "micro-qr", else as an image. BAD_ARGUMENT for a model,
 * size or level out of range, and data the symbol cannot hold.
 */
TILLORO_RECEIPT_API int TlReceiptQrModel(TlReceipt* receipt, const char* data, int model, int moduleSize,
                                         int level);

/*
 * A PDF417 symbol as TlReceiptPdf417, with its rows: 0 (as many as the
 * data needs) or 3..90, and rowHeight, the height of a row in modules
 * (2..8; TlReceiptPdf417 takes 3). Data that does not fit in the rows and
 * columns given is BAD_ARGUMENT (where this build has an encoder to
 * measure with; elsewhere the printer judges it).
 */
TILLORO_RECEIPT_API int TlReceiptPdf417Rows(TlReceipt* receipt, const char* data, int columns, int rows,
                                            int level, int moduleWidth, int rowHeight);

/*
 * An image from a PNG or JPEG file (UTF-8 path) or from the file's bytes
 * in memory, or from 8-bit grey pixels (0 black, 255 white; rows of
 * stride bytes). Scaled to width dots (0: as it is, or the printable width
 * if wider), made black and white by dither (TL_DITHER_...) and placed by
 * the current alignment. The same image always gives the same bytes.
 * Grey, colour and CMYK (Adobe's inverted CMYK and YCCK) JPEGs are read.
 * TL_ERROR_BAD_ARGUMENT for data that is no PNG or JPEG image, a file cut
 * short (or whose header claims more than its data holds), and for files
 * over the budgets: over 8192 dots either way or 33,554,432 pixels
 * (8192 x 4096) in all, a JPEG of over 100 scans, or one that needs more
 * than 128 MB to decode (a large progressive one); the reason says which.
 * TL_ERROR_NOT_FOUND for a path that is no regular file (missing, a folder);
 * TL_ERROR_NOT_SUPPORTED where the system has no decoder (Windows reads
 * them with its Imaging Component, the others with libpng and libjpeg).
 */
TILLORO_RECEIPT_API int TlReceiptImageFile(TlReceipt* receipt, const char* path, int width, int dither);
TILLORO_RECEIPT_API int TlReceiptImageData(TlReceipt* receipt, const void* data, size_t length,
                                           int width, int dither);
TILLORO_RECEIPT_API int TlReceiptImageGray(TlReceipt* receipt, const unsigned char* pixels,
                                           int imageWidth, int imageHeight, int stride, int width,
                                           int dither);

/*
 * Ends the receipt with the print confirmation request GS ( H fn 48: the
 * printer answers 37 22 id 00 once everything before it has printed.
 * id: four characters 0x20..0x7E. TlWaitPrinted (TilloroApi.h) waits for
 * the answer.
 */
TILLORO_RECEIPT_API int TlReceiptConfirm(TlReceipt* receipt, const char* id);

/*
 * A receipt document in the ReceiptLine markup (UTF-8; docs/receipts.md):
 * lines of columns separated by "|", decorations ("_" underline, '"'
 * emphasis, "`" invert, "^" sizes), "---" rules, "=" cuts, and
 * "{ key: value; ... }" lines for images (base64 PNG), barcodes and QR
 * codes, alignment, column widths, borders, wrapping, printer commands
 * and "{ confirm: ID }". Laid out at the profile's characters per line
 * (font A), starting on a line of its own. A malformed document, or one
 * the builder refuses anywhere, is TL_ERROR_BAD_ARGUMENT with a reason
 * that begins "line L, column C: " (or "line L: "), and adds nothing.
 *
 * TlReceiptMarkupWith fills "{{name}}" placeholders ("a.b" looks into an
 * object) from a JSON object: a value is always text (strings, numbers,
 * true/false, null as nothing), never markup, and loses its control
 * characters; in an image, code, comment or confirm property it is the
 * data. A placeholder in another property, a name the data lacks, and
 * data that is no JSON object are BAD_ARGUMENT.
 */
TILLORO_RECEIPT_API int TlReceiptMarkup(TlReceipt* receipt, const char* document);
TILLORO_RECEIPT_API int TlReceiptMarkupWith(TlReceipt* receipt, const char* document, const char* json);

/* Bytes added as they are. */
TILLORO_RECEIPT_API int TlReceiptRaw(TlReceipt* receipt, const void* data, size_t length);

/*
 * The receipt's bytes so far and their number in *length (may be NULL).
 * Valid until the receipt next changes or is freed. NULL for a NULL receipt.
 */
TILLORO_RECEIPT_API const char* TlReceiptBytes(const TlReceipt* receipt, size_t* length);

/*
 * Notes on what could not be done as asked (a character replaced, a code
 * page the system lacks, a symbol drawn as an image): count and each one
 * as UTF-8, valid until the receipt is freed.
 */
TILLORO_RECEIPT_API int TlReceiptNoteCount(const TlReceipt* receipt);
TILLORO_RECEIPT_API const char* TlReceiptNote(const TlReceipt* receipt, int index);

/* ---- Layout: solid rules, table borders and boxes, spans, cell styles,
 * overflow; turned text; RGBA images and their grey levels ------------- */

/* The lines of rules, table borders and boxes. */
enum TlReceiptLineStyle { TL_LINE_NONE = 0, TL_LINE_SINGLE = 1, TL_LINE_DOUBLE = 2 };

/* What a cell does with text longer than its column. */
enum TlReceiptOverflow {
    TL_OVERFLOW_WRAP = 0,     /* onto more lines of the row (the default) */
    TL_OVERFLOW_CLIP = 1,     /* cut at the column's edge */
    TL_OVERFLOW_ELLIPSIS = 2  /* cut, ending in U+2026 ("..." where no page has it) */
};

/* Where a cell with fewer lines than its row goes. */
enum TlReceiptVerticalAlign { TL_VALIGN_TOP = 0, TL_VALIGN_MIDDLE = 1, TL_VALIGN_BOTTOM = 2 };

/* Styles of one cell (TlReceiptCell), on top of the receipt's. */
enum TlReceiptCellStyle { TL_CELL_EMPHASIS = 1, TL_CELL_UNDERLINE = 2, TL_CELL_REVERSE = 4 };

/*
 * A solid rule across the line, TL_LINE_SINGLE or TL_LINE_DOUBLE: the box
 * drawing characters where a code page of the profile has them, else an
 * image line one text line high.
 */
TILLORO_RECEIPT_API int TlReceiptRuleLine(TlReceipt* receipt, int line);

/*
 * The table's lines (TL_LINE_...): between its columns, and with box 1 a
 * frame around it, joined where rows meet, printed as box drawing
 * characters where a code page has them. Where none has, the lines
 * across are image lines and the rows are drawn with their column lines
 * (without the text stack the column lines are "|"). A box's top goes out
 * with the next row, its bottom with TlReceiptTableEnd. The columns keep
 * their widths: a box takes the line's first and last character.
 * TlReceiptColumns ends the table before and keeps its lines.
 */
TILLORO_RECEIPT_API int TlReceiptTableBorder(TlReceipt* receipt, int line, int box);

/* Column column's (0..) overflow (TL_OVERFLOW_...) and vertical alignment (TL_VALIGN_...). */
TILLORO_RECEIPT_API int TlReceiptColumnLayout(TlReceipt* receipt, int column, int overflow, int verticalAlign);

/*
 * A line across the table before its next row (or, at its end, before the
 * box's bottom), joined to the column lines above and below.
 */
TILLORO_RECEIPT_API int TlReceiptTableRule(TlReceipt* receipt);

/* Ends the table: the box's bottom (and a rule asked for after the last row). */
TILLORO_RECEIPT_API int TlReceiptTableEnd(TlReceipt* receipt);

/*
 * A row given cell by cell: a cell of utf8 spanning span columns (1..),
 * aligned by align (TL_ALIGN_...; -1: as its first column), styled by
 * style (TL_CELL_... bits). The row prints when its cells fill the
 * columns; cells spanning past the last column are BAD_ARGUMENT (the row
 * begun stays). TlReceiptColumns drops a row not finished.
 */
TILLORO_RECEIPT_API int TlReceiptCell(TlReceipt* receipt, const char* utf8, int span, int align, int style);

/*
 * An image of 8-bit red, green, blue and alpha pixels (rows of stride
 * bytes), put on white paper by its alpha, otherwise as TlReceiptImageGray.
 */
TILLORO_RECEIPT_API int TlReceiptImageRgba(TlReceipt* receipt, const unsigned char* pixels, int imageWidth,
                                           int imageHeight, int stride, int width, int dither);

/*
 * How the images that follow turn to black and white: each grey level g
 * (0..1) becomes g to the power gamma (0.1..10; 1 leaves it, above 1
 * darkens the middle greys) before dithering, and TL_DITHER_THRESHOLD
 * makes a dot black below threshold (1..255; 128 by default).
 */
TILLORO_RECEIPT_API int TlReceiptImageSettings(TlReceipt* receipt, double gamma, int threshold);

/* The calling thread's last error here (TL_ERROR_...) and its reason ("" after a success). */
TILLORO_RECEIPT_API int TlReceiptLastError(void);
TILLORO_RECEIPT_API const char* TlReceiptLastErrorMessage(void);

#ifdef __cplusplus
}

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/* A failure of the C++ interface, with its TL_ERROR_... code. */
class TILLORO_RECEIPT_API TilloroReceiptError : public std::runtime_error {
public:
    TilloroReceiptError(int code, const std::string& what);
    int code() const noexcept { return code_; }

private:
    int code_;
};

enum class TilloroImageForm { Raster, Column, Column8, Graphics };

/* The double-byte encoding of the printer's kanji mode (the "kanji" key). */
enum class TilloroKanji { None, ShiftJis, Gb18030, Big5, KsC5601 };

/* A printer profile (see the header's introduction). */
struct TILLORO_RECEIPT_API TilloroReceiptProfile {
    std::string name = "80mm";
    int paperWidth = 576;
    int columnsA = 48;
    int columnsB = 64;
    std::vector<int> codePages{0, 2, 16, 19, 17, 18, 13, 15, 45, 46, 47, 48, 49, 50, 51, 52};
    TilloroImageForm imageForm = TilloroImageForm::Raster;
    int bandBytes = 4096;
    bool qr = true, pdf417 = true, barcodes = true;
    /* Symbols not every printer with the ones above draws (profile words
       "gs1" and "micro-qr"): GS1-128 and GS1 DataBar, micro QR codes. */
    bool gs1 = true, microQr = false;
    /* Turned text the printer prints: upside down (ESC {), 90 degrees (ESC V). */
    bool upsideDown = true, turned = true;
    /* The fonts text the code pages lack is drawn with, tried in order
       (empty: the installed Noto fonts). */
    std::vector<std::string> fonts;
    /* Characters of the kanji font go out in kanji mode in this encoding. */
    TilloroKanji kanji = TilloroKanji::None;
    /* The printer prints a Thai mark above or below in its letter's cell. */
    bool thaiMarksCombined = false;

    /* "80mm", "58mm", "impact40", "80mm-jp", "80mm-cn", "80mm-tw",
       "80mm-kr"; throws BAD_ARGUMENT for another name. */
    static TilloroReceiptProfile builtin(const std::string& name);
    /* The text form; throws BAD_ARGUMENT naming the bad line. */
    static TilloroReceiptProfile parse(const std::string& text);
    /* A file of the text form; NOT_FOUND when it cannot be read as a
       regular file (missing, a folder, a FIFO or device). */
    static TilloroReceiptProfile load(const std::string& path);
};

struct TilloroColumn {
    int width = 0;                 /* characters; 0: the rest of the line */
    int align = TL_ALIGN_LEFT;
    int overflow = TL_OVERFLOW_WRAP;
    int verticalAlign = TL_VALIGN_TOP;
};

/* A cell of a row (TlReceiptCell). */
struct TilloroCell {
    std::string text;
    int span = 1;
    int align = -1;                /* -1: its first column's */
    int style = 0;                 /* TL_CELL_... */
};

/*
 * The C++ receipt: the same operations as the C functions, chained
 * (receipt.style(TL_STYLE_EMPHASIS, 1).line("TOTAL")), throwing
 * TilloroReceiptError where those return an error.
 */
class TILLORO_RECEIPT_API TilloroReceipt {
public:
    explicit TilloroReceipt(const TilloroReceiptProfile& profile = TilloroReceiptProfile());
    ~TilloroReceipt();
    TilloroReceipt(TilloroReceipt&&) noexcept;
    TilloroReceipt& operator=(TilloroReceipt&&) noexcept;
    TilloroReceipt(const TilloroReceipt&) = delete;
    TilloroReceipt& operator=(const TilloroReceipt&) = delete;

    const TilloroReceiptProfile& profile() const;
    TilloroReceipt& initialize();
    TilloroReceipt& text(const std::string& utf8);
    TilloroReceipt& line(const std::string& utf8 = std::string());
    TilloroReceipt& style(int style, int value);
    int columnsPerLine() const;
    TilloroReceipt& replacement(const std::string& utf8);
    TilloroReceipt& columns(const std::vector<TilloroColumn>& columns);
    TilloroReceipt& row(const std::vector<std::string>& cells);
    TilloroReceipt& rule(const std::string& fill = "\xE2\x94\x80");  /* U+2500, a solid rule */
    TilloroReceipt& ruleLine(int line = TL_LINE_SINGLE);
    TilloroReceipt& tableBorder(int line, bool box);
    TilloroReceipt& columnLayout(int column, int overflow, int verticalAlign);
    TilloroReceipt& cellRow(const std::vector<TilloroCell>& cells);  /* a row of TilloroCells */
    TilloroReceipt& cell(const TilloroCell& cell);
    TilloroReceipt& tableRule();
    TilloroReceipt& tableEnd();
    TilloroReceipt& leftRight(const std::string& left, const std::string& right,
                              const std::string& fill = " ");
    TilloroReceipt& feed(int lines = 1);
    TilloroReceipt& cut(bool partial = false, int feedLines = 3);
    TilloroReceipt& drawer(int pin = 2, int onMs = 100, int offMs = 200);
    TilloroReceipt& qr(const std::string& data, int moduleSize = 6, int level = 1);
    TilloroReceipt& pdf417(const std::string& data, int columns = 0, int level = 1, int moduleWidth = 3);
    TilloroReceipt& barcode(int type, const std::string& data, int height = 80, int moduleWidth = 3,
                            int hri = TL_HRI_BELOW);
    /* TlReceiptQrModel and TlReceiptPdf417Rows. */
    TilloroReceipt& qrModel(const std::string& data, int model, int moduleSize = 6, int level = 1);
    TilloroReceipt& pdf417Rows(const std::string& data, int columns, int rows, int level = 1, int moduleWidth = 3,
                               int rowHeight = 3);
    TilloroReceipt& imageFile(const std::string& path, int width = 0, int dither = TL_DITHER_FLOYD_STEINBERG);
    TilloroReceipt& imageData(const std::string& fileBytes, int width = 0,
                              int dither = TL_DITHER_FLOYD_STEINBERG);
    TilloroReceipt& imageGray(const unsigned char* pixels, int imageWidth, int imageHeight, int stride,
                              int width = 0, int dither = TL_DITHER_FLOYD_STEINBERG);
    TilloroReceipt& imageRgba(const unsigned char* pixels, int imageWidth, int imageHeight, int stride,
                              int width = 0, int dither = TL_DITHER_FLOYD_STEINBERG);
    TilloroReceipt& imageSettings(double gamma, int threshold = 128);
    TilloroReceipt& confirm(const std::string& id);
    TilloroReceipt& raw(const std::string& bytes);
    /* A ReceiptLine document; the second form fills {{name}} from a JSON object. */
    TilloroReceipt& markup(std::string_view document);
    TilloroReceipt& markup(std::string_view document, std::string_view jsonData);
    const std::string& bytes() const;
    const std::vector<std::string>& notes() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

#endif /* __cplusplus */

#endif /* TILLORO_RECEIPT_H */
