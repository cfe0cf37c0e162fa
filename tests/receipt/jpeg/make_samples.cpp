// Writes the JPEG samples the receipt tests read (run by hand, in this
// folder: g++ make_samples.cpp -ljpeg -o /tmp/make_samples && /tmp/make_samples).
// Each is 16 x 16 in quarters: top left black, top right and bottom right
// white, bottom left cyan (grey 178 by the weights 0.299, 0.587, 0.114).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <jpeglib.h>

// 4:4:4; progressive: the DC of all components, then each component's
// AC coefficients one scan each (190 scans, valid but more than any
// encoder makes).
static std::string encode(int comps, J_COLOR_SPACE in, J_COLOR_SPACE out, bool progressive, const std::vector<unsigned char>& px) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buf = nullptr; unsigned long size = 0;
    jpeg_mem_dest(&info, &buf, &size);
    info.image_width = 16; info.image_height = 16;
    info.input_components = comps; info.in_color_space = in;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, out);
    for (int c = 0; c < info.num_components; ++c) { info.comp_info[c].h_samp_factor = 1; info.comp_info[c].v_samp_factor = 1; }
    jpeg_set_quality(&info, 100, TRUE);
    static std::vector<jpeg_scan_info> scans;
    if (progressive) {
        scans.clear();
        jpeg_scan_info dc{}; dc.comps_in_scan = info.num_components;
        for (int c = 0; c < info.num_components; ++c) dc.component_index[c] = c;
        dc.Ss = 0; dc.Se = 0; dc.Ah = 0; dc.Al = 0;
        scans.push_back(dc);
        for (int c = 0; c < info.num_components; ++c)
            for (int k = 1; k < 64; ++k) {
                jpeg_scan_info s{}; s.comps_in_scan = 1; s.component_index[0] = c; s.Ss = k; s.Se = k; s.Ah = 0; s.Al = 0;
                scans.push_back(s);
            }
        info.scan_info = scans.data(); info.num_scans = (int)scans.size();
    }
    jpeg_start_compress(&info, TRUE);
    const int stride = 16 * comps;
    while (info.next_scanline < 16) {
        JSAMPROW row = const_cast<unsigned char*>(&px[info.next_scanline * stride]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string s(reinterpret_cast<char*>(buf), size);
    jpeg_destroy_compress(&info); free(buf);
    return s;
}

int main() {
    std::vector<unsigned char> grey(256), rgb(768), cmyk(1024);
    for (int y = 0; y < 16; ++y) for (int x = 0; x < 16; ++x) {
        const int i = y * 16 + x;
        const bool left = x < 8, top = y < 8;
        grey[i] = left && top ? 0 : left ? 178 : 255;
        unsigned char r = 255, g = 255, b = 255;
        if (left && top) r = g = b = 0; else if (left) r = 0;
        rgb[i*3] = r; rgb[i*3+1] = g; rgb[i*3+2] = b;
        // Adobe's inverted CMYK: 255 is no ink.
        unsigned char C = 255, M = 255, Y = 255, K = 255;
        if (left && top) K = 0; else if (left) C = 0;
        cmyk[i*4] = C; cmyk[i*4+1] = M; cmyk[i*4+2] = Y; cmyk[i*4+3] = K;
    }
    struct { const char* name; std::string bytes; } out[] = {
        {"grey.jpg", encode(1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, grey)},
        {"progressive-190-scans.jpg", encode(3, JCS_RGB, JCS_YCbCr, true, rgb)},
        {"cmyk-adobe.jpg", encode(4, JCS_CMYK, JCS_CMYK, false, cmyk)},
        {"ycck-adobe.jpg", encode(4, JCS_CMYK, JCS_YCCK, false, cmyk)},
    };
    for (auto& o : out) {
        FILE* f = std::fopen(o.name, "wb");
        if (!f || std::fwrite(o.bytes.data(), 1, o.bytes.size(), f) != o.bytes.size() || std::fclose(f) != 0) return 1;
    }
    return 0;
}
