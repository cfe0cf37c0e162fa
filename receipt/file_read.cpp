// Whole files through std::filesystem, whose paths are wide on Windows:
// a UTF-8 name reaches the file it names there too.
#include "file_read.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TilloroReceipt.h"

namespace tilloro::receipt {

std::string readRegularFile(const std::string& path, const std::string& what) {
    namespace fs = std::filesystem;
    const fs::path name = fs::u8path(path);
    std::error_code error;
    const fs::file_status status = fs::status(name, error);
    auto refuse = [&](const std::string& why) {
        throw TilloroReceiptError(TL_ERROR_NOT_FOUND, "cannot read the " + what + " " + path + ": " + why);
    };
    if (status.type() == fs::file_type::not_found) refuse("there is no such file");
    if (status.type() == fs::file_type::directory) refuse("it is a folder");
    if (error) refuse(error.message());
    if (status.type() != fs::file_type::regular) refuse("it is not a regular file");
    std::ifstream file(name, std::ios::binary);
    std::ostringstream bytes;
    if (file) bytes << file.rdbuf();
    if (!file || file.bad()) refuse("it cannot be opened or read");
    return bytes.str();
}

}  // namespace tilloro::receipt
