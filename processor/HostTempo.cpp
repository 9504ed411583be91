// Stand-in for the host tempo until block processing provides it.

#include "Kestrin.h"

double Kestrin::getHostBpm() const
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return 0.0;

    const auto position = head->getPosition();
    if (! position.hasValue())
        return 0.0;

    const auto bpm = position->getBpm();
    if (! bpm.hasValue())
        return 0.0;

    return *bpm == 0.0 ? 120.0 : *bpm;
}
