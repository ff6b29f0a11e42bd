// Shared signal types: the recorded block, the PCM sample codecs and the chain of
// block handlers that every recorded block passes through.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

using Extended = long double;
using TDataVector = std::vector<Extended>;
using TDataMatrix = std::vector<TDataVector>;

// A block handler returns 0 to let the chain go on; any other value stops it.
using TBlockHandler = std::function<int32_t(TDataMatrix&)>;
// A level handler returns non-zero when it changed a gain and the block is to be dropped.
using TLevelHandler = std::function<int32_t(int32_t Channel)>;
// Progress (Normal true) and error (Normal false) messages.
using TMessageProc = std::function<void(const std::string& Text, bool Normal)>;
// Notification events; the argument is the sender.
using TNotifyEvent = std::function<void(void* Sender)>;

using TSampleEncoder = void (*)(void* Dest, Extended X);
using TSampleDecoder = Extended (*)(const void* Src);

// Raised by the encoders for a value that the sample format cannot hold.
class ERangeError : public std::exception {
 public:
  explicit ERangeError(std::string Message) : FMessage(std::move(Message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Raised where a computed count does not fit its integer type.
class EIntOverflow : public std::exception {
 public:
  explicit EIntOverflow(std::string Message) : FMessage(std::move(Message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Raised for an argument that an operation cannot work with.
class EArgumentError : public std::exception {
 public:
  explicit EArgumentError(std::string Message) : FMessage(std::move(Message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

void EncodeSample8(void* Dest, Extended X);
void EncodeSample16(void* Dest, Extended X);
Extended DecodeSample8(const void* Src);
Extended DecodeSample16(const void* Src);

// 16 bits per sample select the 16-bit routines; every other depth the 8-bit ones.
TSampleEncoder EncoderFor(int BitsPerSample);
TSampleDecoder DecoderFor(int BitsPerSample);

// The volume of attenuation step Step on the input and the output side alike: 1/2^Step of
// full scale. Steps of 31 and more no longer fit the 32-bit shift the step is formed with;
// they stay silent (0) rather than wrap round. Negative steps give full volume.
double StepVolume(int32_t Step);

// Base of the block processors: an ordered, growing list of handlers.
class TSignalProcessing {
 public:
  virtual ~TSignalProcessing() = default;
  // Appends the handler and returns its index (0 for the first).
  virtual int32_t AddHandler(TBlockHandler Handler);
  // Runs the handlers in order; returns the first non-zero result, else 0.
  virtual int32_t Process(TDataMatrix& Block);

  TMessageProc FMessageProc;

 protected:
  std::vector<TBlockHandler> FHandlers;
};
