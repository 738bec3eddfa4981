#pragma once

namespace kelmora {

// Whether standard error is a terminal someone watches, where a progress line that redraws
// itself helps; in a log file or a pipe it would only be noise.
bool error_stream_is_terminal();

}  // namespace kelmora
