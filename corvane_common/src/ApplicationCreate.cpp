#include "corvane/Application.h"

#include <stdexcept>

namespace Corvane {

// Replaced by the creation of details::ApplicationImpl once the token layer is built in;
// until then only an object installed with setInstance can serve.
void Application::create()
{
    throw std::logic_error("No application object is built into this library");
}

}  // namespace Corvane
