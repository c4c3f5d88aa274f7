// The pixel shader that dims disabled widgets: the texture colour times the vertex colour, with
// red, green and blue halved and alpha kept. Made on first use on the thread that draws.
#pragma once

#include <memory>

#include "platform/shader.hpp"

namespace qv::ui::disabled {

const std::shared_ptr<platform::shader::Program>& shader();

}  // namespace qv::ui::disabled
