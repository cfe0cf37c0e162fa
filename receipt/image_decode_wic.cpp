// PNG and JPEG on Windows through the Windows Imaging Component (Debian has
// no libpng or libjpeg for MinGW): decoded to 32-bit BGRA a band of rows at
// a time, then made grey here, transparent parts white paper, with the same
// weights on every system (WIC converts CMYK itself).
//
// WIC takes no budgets of its own: the pixels are checked from the frame's
// size, and a JPEG's markers are walked before decoding, for its scans and
// its end (a cut file). What WIC cannot be made to do: cap the memory it
// takes for a progressive JPEG, or tell a frame header claiming more rows
// than the data holds, when the file still ends as a JPEG does.
#include <windows.h>
#include <wincodec.h>

#include "image.h"

namespace tilloro::receipt {

namespace {

// Releases a COM object when it goes.
template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// COM for this thread while decoding, unless the caller has it already.
struct ComScope {
    bool started = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    ~ComScope() {
        if (started) CoUninitialize();
    }
};

[[noreturn]] void unreadable(HRESULT hr) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, std::string("unreadable image (Windows Imaging Component error ") +
                                                         code + ")");
}

void check(HRESULT hr) {
    if (FAILED(hr)) unreadable(hr);
}

[[noreturn]] void refusedJpeg(const std::string& why) {
    throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "unreadable JPEG image: " + why);
}

// Walks a JPEG's markers from its start to its end marker (EOI): refuses a
// file that stops before, and one of over kMaxJpegScans scans. Data it
// does not follow (no marker where one belongs) is left to WIC.
void checkJpegMarkers(const std::string& jpeg) {
    auto byte = [&](size_t at) { return static_cast<unsigned char>(jpeg[at]); };
    int scans = 0;
    size_t at = 2;
    for (;;) {
        if (at >= jpeg.size()) refusedJpeg(kJpegCutReason);
        if (byte(at) != 0xFF) return;
        while (at < jpeg.size() && byte(at) == 0xFF) ++at;  // fill bytes
        if (at >= jpeg.size()) refusedJpeg(kJpegCutReason);
        const unsigned char marker = byte(at++);
        if (marker == 0xD9) return;                                   // EOI
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (at + 2 > jpeg.size()) refusedJpeg(kJpegCutReason);
        at += static_cast<size_t>(byte(at) << 8 | byte(at + 1));
        if (marker != 0xDA) continue;
        if (++scans > kMaxJpegScans) refusedJpeg("it has more than " + std::to_string(kMaxJpegScans) + " scans");
        // The scan's data: up to a marker other than a stuffed 0xFF or a restart.
        while (at + 1 < jpeg.size() &&
               !(byte(at) == 0xFF && byte(at + 1) != 0x00 && (byte(at + 1) < 0xD0 || byte(at + 1) > 0xD7)))
            ++at;
        if (at + 1 >= jpeg.size()) refusedJpeg(kJpegCutReason);
    }
}

}  // namespace

GreyImage decodeImage(const std::string& fileBytes) {
    const bool png = fileBytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    const bool jpeg = fileBytes.compare(0, 3, "\xff\xd8\xff") == 0;
    if (!png && !jpeg) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the data is no PNG or JPEG image");
    if (fileBytes.size() > 0xFFFFFFFFu) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the image file is too large");
    if (jpeg) checkJpegMarkers(fileBytes);
    ComScope com;
    Com<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.out()));
    if (FAILED(hr))
        throw TilloroReceiptError(TL_ERROR_NOT_SUPPORTED, "the Windows Imaging Component is not available");
    Com<IWICStream> stream;
    check(factory->CreateStream(stream.out()));
    check(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(fileBytes.data())),
                                       static_cast<DWORD>(fileBytes.size())));
    Com<IWICBitmapDecoder> decoder;
    check(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out()));
    Com<IWICBitmapFrameDecode> frame;
    check(decoder->GetFrame(0, frame.out()));
    UINT width = 0, height = 0;
    check(frame->GetSize(&width, &height));
    checkImageSize(width, height);
    Com<IWICFormatConverter> converter;
    check(factory->CreateFormatConverter(converter.out()));
    check(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                WICBitmapPaletteTypeCustom));
    GreyImage image{static_cast<int>(width), static_cast<int>(height), {}};
    image.pixels.resize(static_cast<size_t>(width) * height);
    constexpr UINT kBandRows = 64;
    std::vector<BYTE> bgra(static_cast<size_t>(width) * 4 * kBandRows);
    for (UINT top = 0; top < height; top += kBandRows) {
        const UINT rows = height - top < kBandRows ? height - top : kBandRows;
        const WICRect band{0, static_cast<INT>(top), static_cast<INT>(width), static_cast<INT>(rows)};
        check(converter->CopyPixels(&band, width * 4, width * 4 * rows, bgra.data()));
        uint8_t* out = image.pixels.data() + static_cast<size_t>(top) * width;
        for (size_t i = 0; i < static_cast<size_t>(width) * rows; ++i) {
            const BYTE* p = &bgra[i * 4];
            // Over white paper: what the alpha leaves uncovered is white.
            out[i] = static_cast<uint8_t>((greyOfRgb(p[2], p[1], p[0]) * p[3] + 255u * (255u - p[3])) / 255u);
        }
    }
    return image;
}

}  // namespace tilloro::receipt
