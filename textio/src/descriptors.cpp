#include "textio/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace textio {

std::optional<ClosedStandardDescriptors> guard_standard_descriptors() {
  ClosedStandardDescriptors closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // Write-only for the input, read-only for the outputs: the wrong direction keeps
    // every use failing as it did on the closed descriptor.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened < 0) return std::nullopt;
    // The lowest free number is this one, as the lower ones are open by now.
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return std::nullopt;
    }
  }
  return closed;
}

}  // namespace textio
