// This machine's IPv4 addresses on Windows, from GetAdaptersAddresses
// (iphlpapi): the unicast addresses of every adapter that is up, named by
// the adapter's friendly name.

#include "play/net/local_addresses.h"

#include <winsock2.h>
// After winsock2.h: iphlpapi.h needs its types.
#include <iphlpapi.h>

#include <string>
#include <vector>

namespace kalt {

namespace {

std::string utf8(const wchar_t* text) {
    if (text == nullptr || text[0] == L'\0') return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

}  // namespace

std::vector<LocalAddress> localAddresses() {
    std::vector<LocalAddress> found;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the calls; a few tries are enough.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                      &size);
    }
    if (result != NO_ERROR) return found;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        const std::string name = utf8(adapter->FriendlyName);
        for (const IP_ADAPTER_UNICAST_ADDRESS* a = adapter->FirstUnicastAddress; a != nullptr; a = a->Next) {
            const sockaddr* address = a->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) continue;
            const auto* bytes =
                reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
            found.push_back({name, std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                                       std::to_string(bytes[2]) + "." + std::to_string(bytes[3])});
        }
    }
    return found;
}

}  // namespace kalt
