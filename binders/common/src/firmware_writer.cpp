/*
 * Joins a converted program and a kernel into one firmware file. MergeFirmware converts the
 * program, loads the kernel, has BuildFirmwareImage lay out header, AP and kernel, and passes the
 * result to WriteOutputFile. The target is touched only in that last step, after every input was
 * read.
 */
#include "binders/firmware_writer.h"

#include <array>
#include <limits>

#include "binders/ap_writer.h"
#include "binders/frm_header.h"
#include "binders/input_file.h"
#include "binders/output_file.h"

namespace binders {

// The copy order must match the offsets set by ForApAndKernel. Sizes are narrowed to 32 bits, so
// the caller must have checked the total.
std::vector<uint8_t> BuildFirmwareImage(std::span<const uint8_t> ap, uint16_t apVersionHigh,
                                        std::span<const uint8_t> kernel) {
  const auto header =
      FrmHeader::ForApAndKernel(uint32_t(ap.size()), apVersionHigh, uint32_t(kernel.size())).Encode();
  std::vector<uint8_t> out(header.size() + ap.size() + kernel.size());
  auto at = std::copy(header.begin(), header.end(), out.begin());
  at = std::copy(ap.begin(), ap.end(), at);
  std::copy(kernel.begin(), kernel.end(), at);
  return out;
}

bool MergeFirmware(const Reporter& reporter, const FirmwareJob& job) {
  const std::optional<ApImage> ap =
      ApWriter(reporter).Convert({job.programPath, job.firmwarePath, job.versionText});
  // The converter has already shown its message.
  if (!ap) return false;

  InputFile kernelFile;
  if (!kernelFile.Open(job.kernelPath)) {
    reporter.Error(Reporter::WithPath(text::kCannotCreate, job.kernelPath));
    return false;
  }
  // The total length is a 32-bit field; a bigger kernel cannot be described.
  if (kernelFile.Size() > std::numeric_limits<uint32_t>::max() - kFrmHeaderSize - ap->bytes.size()) {
    reporter.Error(Reporter::WithPath(text::kInvalidFile, job.kernelPath));
    return false;
  }
  std::vector<uint8_t> kernel;
  kernel.reserve(kernelFile.Size());
  // The size comparison catches a kernel that grew or shrank while being read, so the limit
  // checked above still holds for the bytes in hand.
  if (!kernelFile.ReadToEnd(kernel) || kernel.size() != kernelFile.Size()) {
    reporter.Error(Reporter::WithPath(text::kReadFailed, job.kernelPath));
    return false;
  }
  const std::vector<uint8_t> firmware = BuildFirmwareImage(ap->bytes, ap->VersionHigh(), kernel);
  // Both inputs are named so that the output cannot replace the program or the kernel.
  const std::array inputs{ap->program, kernelFile.Id()};
  return WriteOutputFile(reporter, job.firmwarePath, firmware, inputs);
}

}  // namespace binders
