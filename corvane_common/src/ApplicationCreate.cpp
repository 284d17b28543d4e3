#include "corvane/Application.h"
#include "corvane/details/ApplicationImpl.h"

namespace Corvane {

// The object is made before it is installed: a failed start leaves no instance behind.
void Application::create()
{
    setInstance(std::make_unique<details::ApplicationImpl>());
}

}  // namespace Corvane
