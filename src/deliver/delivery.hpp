// The delivery library: a sender hands one message to a dispatcher, which
// passes it to the first of its channels that serves the message's kind and
// reports what became of it. Every e-mail of the system goes this way.
//
// A dispatcher and its channels live for one send: the sender builds them
// from the current settings (smtp_dispatcher), sends once and drops them, so
// nothing survives between sends. Sending never throws; every failure is an
// outcome. Channels keep no state between sends, so a dispatcher may be moved
// to and used on any thread (one send at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::deliver {

enum class ChannelKind : std::uint8_t {
  Email = 0,
};

// One file carried by a message.
struct Attachment {
  std::string filename;      // the name the receiver sees
  std::string content_type;  // a MIME type such as "application/pdf"
  std::string data;          // the file's raw bytes
};

// What a sender asks to deliver. The sender owns it; dispatcher and channel
// only read it during one send.
struct DeliveryMessage {
  std::string recipient_name;  // may be empty
  std::optional<std::string> recipient_email;
  std::string subject;
  std::string body;  // plain text
  std::vector<Attachment> attachments;
  ChannelKind kind = ChannelKind::Email;
};

enum class DeliveryStatus : std::uint8_t {
  Sent = 0,       // the channel delivered the message
  NoChannel = 2,  // no channel serves the message's kind
  Failed = 3,     // the channel tried and failed
};

// The result of one send. `detail` is absent for Sent and gives the reason
// otherwise; it is for diagnosis only: senders neither show nor log it.
struct DeliveryOutcome {
  std::optional<std::string> detail = {};
  ChannelKind kind = ChannelKind::Email;
  DeliveryStatus status = DeliveryStatus::Sent;

  bool delivered() const { return status == DeliveryStatus::Sent; }

  friend bool operator==(const DeliveryOutcome&, const DeliveryOutcome&) = default;
};

class DeliveryChannel {
 public:
  virtual ~DeliveryChannel() = default;
  // Whether this channel delivers messages of `kind`.
  virtual bool supports(ChannelKind kind) const = 0;
  // Delivers the message; waits until the peer has answered.
  virtual DeliveryOutcome send(const DeliveryMessage& message) const = 0;
};

// The NoChannel outcome for `kind` with `detail`.
DeliveryOutcome failed_outcome(ChannelKind kind, std::string_view detail);

// An ordered list of channels: the order of insertion is the order of
// preference.
class DeliveryDispatcher {
 public:
  DeliveryDispatcher() = default;
  DeliveryDispatcher(DeliveryDispatcher&&) noexcept = default;
  DeliveryDispatcher& operator=(DeliveryDispatcher&&) noexcept = default;

  // Appends `channel` and hands the dispatcher back, so calls chain:
  //   auto dispatcher = DeliveryDispatcher{}.add_channel(std::move(channel));
  DeliveryDispatcher add_channel(std::unique_ptr<DeliveryChannel> channel) &&;

  // The outcome of the first channel that supports the message's kind,
  // unchanged (Failed included); no further channel is asked. NoChannel when
  // none supports it.
  DeliveryOutcome send(const DeliveryMessage& message) const;

  std::size_t size() const { return channels_.size(); }

 private:
  std::vector<std::unique_ptr<DeliveryChannel>> channels_;
};

}  // namespace brevano::deliver
