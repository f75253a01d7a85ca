// What a gateway client sends, in receives of the sizes the input's first
// bytes give: the MBAP framing, the gateway's own checks of every framed
// request and the answers built for it.
#include "fuzzcheck.h"

#include "link/gateway.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    if (size < 2)
        return 0;
    // Receive sizes cycle through the first two bytes (1..256 each).
    const int sizes[2] = {data[0] + 1, data[1] + 1};
    const uint8_t *bytes = data + 2;
    const int count = int(size - 2);

    // Keeps an unfinished request from one append to the next, so a request may be split at any
    // byte.
    MbapCollector collector;
    qsizetype framed = 0;
    bool bad = false;
    int at = 0;
    for (int receive = 0; at < count; ++receive) {
        const int n = std::min(sizes[receive % 2], count - at);
        collector.append(bytes + at, n);
        at += n;
        MbapRequest request;
        // One receive can complete several requests or none, so the collector is drained until it
        // asks for more bytes before the next append.
        for (MbapCollector::Next next; (next = collector.next(&request)) != MbapCollector::Next::More;) {
            if (next == MbapCollector::Next::Bad) {
                bad = true;
                // Leaves only the drain loop; the flag ends the receive loop below.
                break;
            }
            require(!bad && request.protocol == 0);
            require(request.pdu.size() >= 1 && request.pdu.size() <= MbapCollector::kMaxLength - 1);
            // The 7 is the MBAP header: transaction, protocol and length at two bytes each, then
            // the unit byte.
            framed += 7 + request.pdu.size();
            const GatewayFault fault = checkRequest(request);
            if (fault == GatewayFault::None) {
                const RelayedFunction *r = relayedByFunction(request.function());
                require(r && request.pdu.size() == 5 && relayedByCode(r->code) == r);
                require(r->coilState ? (request.value() == 0 || request.value() == 0xFF00)
                                     : (request.value() >= r->minValue && request.value() <= r->maxValue));
            }
            // Built even when the fault is None, so the layout is checked for each framed request:
            // 7 header bytes, the function with its high bit set, and the code.
            const QByteArray ex = exceptionReply(request, fault);
            require(ex.size() == 9 && uint8_t(ex[7]) == (request.function() | 0x80));
            require(uint8_t(ex[8]) == gatewayExceptionCode(fault));
            const QByteArray relayed = relayReply(request, request.pdu);
            require(relayed.size() == 7 + request.pdu.size());
            // The length field counts the unit byte and the PDU: a 5-byte PDU gives 6.
            require((uint8_t(relayed[4]) << 8 | uint8_t(relayed[5])) == request.pdu.size() + 1);
        }
        if (bad)
            break;
        // Bytes taken in are either in a framed request or still pending; none may vanish or count
        // twice.
        require(framed + collector.pending() == at);
    }
    // A bad stream stays bad: bytes appended afterwards are not kept and next() goes on answering
    // Bad.
    if (bad) {
        MbapRequest request;
        collector.append(bytes, count);
        require(collector.next(&request) == MbapCollector::Next::Bad && collector.pending() == 0);
    }
    return 0;
}
