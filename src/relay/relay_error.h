#pragma once
// The one failure that ends the relay: a socket it cannot open or wait on.
// main() reports it on one line ("kaltstartbord-relay: ...").

#include <stdexcept>
#include <string>

namespace kalt::relay {

class RelayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kalt::relay
