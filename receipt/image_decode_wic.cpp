// PNG and JPEG on Windows through the Windows Imaging Component (Debian has
// no libpng or libjpeg for MinGW): decoded to 32-bit BGRA, then made grey
// here, transparent parts white paper, with the same weights on every
// system.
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

}  // namespace

GreyImage decodeImage(const std::string& fileBytes) {
    const bool png = fileBytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    const bool jpeg = fileBytes.compare(0, 3, "\xff\xd8\xff") == 0;
    if (!png && !jpeg) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the data is no PNG or JPEG image");
    if (fileBytes.size() > 0xFFFFFFFFu) throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the image file is too large");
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
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        throw TilloroReceiptError(TL_ERROR_BAD_ARGUMENT, "the image is " + std::to_string(width) + " x " +
                                                             std::to_string(height) + " pixels; at most " +
                                                             std::to_string(kMaxImageSide) + " each way are taken");
    Com<IWICFormatConverter> converter;
    check(factory->CreateFormatConverter(converter.out()));
    check(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                WICBitmapPaletteTypeCustom));
    std::vector<BYTE> bgra(static_cast<size_t>(width) * height * 4);
    check(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(bgra.size()), bgra.data()));
    GreyImage image{static_cast<int>(width), static_cast<int>(height), {}};
    image.pixels.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const BYTE* p = &bgra[i * 4];
        const unsigned luma = (p[2] * 299u + p[1] * 587u + p[0] * 114u) / 1000u;
        // Over white paper: what the alpha leaves uncovered is white.
        image.pixels[i] = static_cast<uint8_t>((luma * p[3] + 255u * (255u - p[3])) / 255u);
    }
    return image;
}

}  // namespace tilloro::receipt
