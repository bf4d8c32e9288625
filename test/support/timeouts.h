// Time-outs for waits on other processes: a sanitized build runs them several times slower, so
// every such wait stretches with the build instead of failing on a loaded machine.
#pragma once

namespace TestSupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int timeoutFactor = 5;
#else
inline constexpr int timeoutFactor = 1;
#endif

// A wait of ms milliseconds in a plain build, stretched for this one.
constexpr int scaledTimeout(int ms)
{
    return ms * timeoutFactor;
}

// How long a test waits for a window to be shown or activated: the display is shared with the
// tests beside it, and a loaded machine can take seconds to map a first Qt Quick window.
inline constexpr int windowTimeoutMs = scaledTimeout(30000);

} // namespace TestSupport
