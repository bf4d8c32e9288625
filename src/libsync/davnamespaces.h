// The XML namespaces of the server's WebDAV properties, shared by the client's requests and the
// project's test server so that both always speak of the same property names.
#pragma once

namespace HVC {

// RFC 4918 properties (prefix "d").
inline constexpr char davNamespaceC[] = "DAV:";
// The older family's property namespace (prefix "hv").
inline constexpr char hvNamespaceC[] = "http://halvane.org/ns";
// The product family's property namespace (prefix "bv").
inline constexpr char bvNamespaceC[] = "http://brevora.org/ns";
// Open Collaboration Services properties such as share-permissions.
inline constexpr char ocsNamespaceC[] = "http://open-collaboration-services.org/ns";

} // namespace HVC
