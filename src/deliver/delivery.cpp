/*
 * Passes a message to the first channel in the list that supports its kind, or reports that there
 * is none.
 */
#include "deliver/delivery.hpp"

#include <utility>

namespace brevano::deliver {

DeliveryOutcome failed_outcome(ChannelKind kind, std::string_view detail) {
  return DeliveryOutcome{
      .detail = std::string(detail), .kind = kind, .status = DeliveryStatus::NoChannel};
}

DeliveryDispatcher DeliveryDispatcher::add_channel(std::unique_ptr<DeliveryChannel> channel) && {
  // A null channel is left out, because send calls through every pointer it reaches without a
  // test.
  if (channel) channels_.push_back(std::move(channel));
  return std::move(*this);
}

DeliveryOutcome DeliveryDispatcher::send(const DeliveryMessage& message) const {
  for (const auto& channel : channels_) {
    if (channel->supports(message.kind)) return channel->send(message);
  }
  return failed_outcome(message.kind,
                        "geen backend voor dit kanaal (later via de distributie-service)");
}

}  // namespace brevano::deliver
