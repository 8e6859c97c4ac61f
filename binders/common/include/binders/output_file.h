// Writes a finished AP or firmware file. The bytes go to a temporary file beside the target that
// is moved over it only when complete (files::SaveFile: a link there is followed, the replaced
// file's mode kept), so a failure leaves any old file as it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "binders/binder_messages.h"
#include "binders/input_file.h"

namespace binders {

// Returns false after a message; refuses a target that is one of the inputs.
bool WriteOutputFile(const Reporter& reporter, const std::string& path,
                     std::span<const uint8_t> bytes, std::span<const FileId> inputs);

}  // namespace binders
