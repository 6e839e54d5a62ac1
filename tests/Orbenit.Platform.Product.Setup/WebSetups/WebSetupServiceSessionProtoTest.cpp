/*
 * Pins the protobuf wire format and the service names of the session API, so that a schema change
 * that breaks the contract fails here. One parameterized suite compares serialized messages with
 * hand-written hex; a second does so for the fields of the messages and also parses the hex back.
 * The decoding tests go the other way, from raw bytes to events, with merged, unknown and
 * truncated input. The last test checks the names and streaming kinds through descriptors. Hex and
 * FromHex convert between bytes and the spaced notation used in the tables.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "WebSetupServiceSession.grpc.pb.h"

namespace V1 = Orbenit::Platform::WebSetupService::V1;

namespace {

std::string Hex(const std::string& bytes) {
  std::string hex;
  // The unsigned type matters: a negative char would be widened and print as FFFFFFE8 instead of
  // E8. The four chars hold a space, two digits and the terminator, and the first byte gets no
  // space, so 08 E8 becomes "08 E8".
  for (unsigned char byte : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%s%02X", hex.empty() ? "" : " ", byte);
    hex += text;
  }
  return hex;
}

// Takes single bytes because a string literal would misread some of them: in "\x03bob" the b
// counts as a further hex digit. Zero bytes are kept too.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct EncodingCase {
  const char* name;
  std::function<std::string()> encode;
  const char* expected_hex;
};

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, EncodesByteForByte) {
  EXPECT_EQ(Hex(GetParam().encode()), GetParam().expected_hex);
}

// The rid is a fixed seven-byte text, which gives each request the same tail, 1A 07 and the
// letters, after the quality.
V1::CreateSessionRequest CreateRequest(int quality) {
  V1::CreateSessionRequest request;
  request.set_quality(quality);
  request.add_rid("win-x64");
  return request;
}

// A key is the field number times 8 plus the wire type, 0 for varints and 2 for length-prefixed
// data. Varints store seven bits per byte, lowest first, with the high bit set while more follow:
// 1000 is 7 * 128 + 104, so it becomes E8 07, while 100 fits in the single byte 64. A negative
// int32 is extended to 64 bits and takes ten bytes; with its key that makes the eleven compared
// here.
INSTANTIATE_TEST_SUITE_P(
    Messages, EncodingTest,
    testing::Values(
        EncodingCase{"Quality1000", [] { return CreateRequest(1000).SerializeAsString(); },
                     "08 E8 07 1A 07 77 69 6E 2D 78 36 34"},
        EncodingCase{"Quality100",
                     [] { return CreateRequest(100).SerializeAsString().substr(0, 2); }, "08 64"},
        EncodingCase{"QualityZeroIsNotWritten", [] { return CreateRequest(0).SerializeAsString(); },
                     "1A 07 77 69 6E 2D 78 36 34"},
        EncodingCase{"NegativeQualityTakesTenBytes",
                     [] { return CreateRequest(-1).SerializeAsString().substr(0, 11); },
                     "08 FF FF FF FF FF FF FF FF FF 01"},
        EncodingCase{"Progress30",
                     [] {
                       V1::SessionProgressRequest request;
                       // Field 2 as a varint has the key 2 * 8 + 0 = 10 hex, and 30 is 1E. The
                       // unset token adds nothing.
                       request.set_progress(30);
                       return request.SerializeAsString();
                     },
                     "10 1E"},
        EncodingCase{"ProgressZeroHoldsOnlyTheToken",
                     [] {
                       // Progress stays at its default of zero, which proto3 does not write, so a
                       // receiver cannot tell zero from unset.
                       V1::SessionProgressRequest request;
                       request.set_setup_token("t");
                       return request.SerializeAsString();
                     },
                     "0A 01 74"},
        EncodingCase{"DefaultsEncodeToNothing",
                     [] { return V1::SessionProgressRequest().SerializeAsString(); }, ""},
        EncodingCase{"LogRequestNeverWritesLevel",
                     [] {
                       // The level is left at its default, so key 10 is missing between the token
                       // and the message.
                       V1::SessionLogRequest request;
                       request.set_setup_token("t");
                       request.set_message("m");
                       return request.SerializeAsString();
                     },
                     "0A 01 74 1A 01 6D"},
        EncodingCase{"RussianTextLengthCountsBytes",
                     [] {
                       V1::CompleteSessionRequest request;
                       // Six Cyrillic letters take two bytes each in UTF-8, so the length is 12,
                       // written 0C, not 6.
                       request.set_error_message("Ошибка");
                       return request.SerializeAsString();
                     },
                     "1A 0C D0 9E D1 88 D0 B8 D0 B1 D0 BA D0 B0"},
        EncodingCase{"SuccessfulCompletionCarriesTheTokenAlone",
                     [] {
                       V1::CompleteSessionRequest request;
                       // With no error message set, field 3 is absent and only the token is sent.
                       request.set_setup_token("t");
                       return request.SerializeAsString();
                     },
                     "0A 01 74"},
        EncodingCase{"EmptyPresentMemberWritesKeyAndZeroLength",
                     [] {
                       V1::SessionEvent event;
                       // Calling the mutable accessor selects this member of the oneof even though
                       // nothing in it is set. Its key and a zero length are written, which keeps
                       // it distinct from an event without a member.
                       event.mutable_session_closed();
                       return event.SerializeAsString();
                     },
                     "0A 00"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// Reverses Hex: it reads two digits and steps over the space, so the text must use exactly that
// spacing. stoi throws if a pair does not start with a hex digit.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Every field of every message, each with a value of its own, against bytes written by hand from
// the schema's field numbers: the numbers are the contract with the service, which the stand-in
// service, generated from the same schema, cannot check.
struct FieldNumberCase {
  const char* name;
  std::function<std::unique_ptr<google::protobuf::Message>()> build;
  const char* hex;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failures then show the case name instead of the raw bytes of the object.
void PrintTo(const FieldNumberCase& field_case, std::ostream* out) { *out << field_case.name; }

class FieldNumberTest : public testing::TestWithParam<FieldNumberCase> {};

TEST_P(FieldNumberTest, EncodesToTheHandWrittenBytesAndDecodesThemIntoTheSameFields) {
  const std::unique_ptr<google::protobuf::Message> built = GetParam().build();
  EXPECT_EQ(Hex(built->SerializeAsString()), GetParam().hex);

  // New makes an empty message of the same concrete type as built, which lets one test body serve
  // every message type. The caller owns the result.
  const std::unique_ptr<google::protobuf::Message> parsed(built->New());
  ASSERT_TRUE(parsed->ParseFromString(FromHex(GetParam().hex)));
  std::string differences;
  google::protobuf::util::MessageDifferencer differencer;
  // Must be set before Compare, which fills the string as it finds differences.
  differencer.ReportDifferencesToString(&differences);
  EXPECT_TRUE(differencer.Compare(*built, *parsed)) << differences;
}

// The message type has to be named at the call, since it cannot be deduced from a generic lambda.
// The fill function is captured by copy and outlives this call, and each run of the result fills a
// new message.
template <typename Message>
std::function<std::unique_ptr<google::protobuf::Message>()> Build(
    std::function<void(Message&)> fill) {
  return [fill] {
    auto message = std::make_unique<Message>();
    fill(*message);
    return message;
  };
}

// Text values such as "l2" and "p3" end in the number of their field, so swapped fields show up in
// the bytes. Fields 1 to 6 with length-prefixed data have the keys 0A, 12, 1A, 22, 2A and 32.
INSTANTIATE_TEST_SUITE_P(
    EveryField, FieldNumberTest,
    testing::Values(
        FieldNumberCase{"SessionSilentRequest", Build<V1::SessionSilentRequest>([](auto& m) {
                          m.set_setup_token("t1");
                          m.set_login("l2");
                          m.set_password("p3");
                        }),
                        "0A 02 74 31 12 02 6C 32 1A 02 70 33"},
        FieldNumberCase{"CreateSessionRequest", Build<V1::CreateSessionRequest>([](auto& m) {
                          m.set_quality(1000);
                          m.set_version("v2");
                          // A repeated string writes its key again for each element, hence 1A
                          // twice, in the order added.
                          m.add_rid("r3");
                          m.add_rid("r4");
                        }),
                        "08 E8 07 12 02 76 32 1A 02 72 33 1A 02 72 34"},
        FieldNumberCase{"CreateSessionResponse", Build<V1::CreateSessionResponse>([](auto& m) {
                          m.set_setup_token("t1");
                          // The timestamp is a nested message: 08 05 for the seconds and 10 06 for
                          // the nanos make its length 4.
                          m.mutable_expiration_date()->set_seconds(5);
                          m.mutable_expiration_date()->set_nanos(6);
                          m.set_min_setup_version("m3");
                        }),
                        "0A 02 74 31 12 04 08 05 10 06 1A 02 6D 33"},
        FieldNumberCase{"SessionListeningRequest", Build<V1::SessionListeningRequest>([](auto& m) {
                          m.set_setup_token("t1");
                        }),
                        "0A 02 74 31"},
        FieldNumberCase{"SessionClosedEvent", Build<V1::SessionEvent>([](auto& m) {
                          // The outer 0A selects the closed member; its length of 6 is two bytes
                          // for success plus four for the message.
                          m.mutable_session_closed()->set_success(true);
                          m.mutable_session_closed()->set_message("c2");
                        }),
                        "0A 06 08 01 12 02 63 32"},
        FieldNumberCase{"SessionApprovedEvent", Build<V1::SessionEvent>([](auto& m) {
                          // Six fields of four bytes each, key, length and two letters, make 24
                          // bytes, written as the length 18 hex.
                          V1::SessionApprovedEvent& approved = *m.mutable_session_approved();
                          approved.set_token("a1");
                          approved.set_fendrel_download_url("a2");
                          approved.set_fendrel_version("a3");
                          approved.set_fendrel_checksum("a4");
                          approved.set_sdk_download_url("a5");
                          approved.set_sdk_min_version("a6");
                        }),
                        "12 18 0A 02 61 31 12 02 61 32 1A 02 61 33 22 02 61 34 2A 02 61 35 32 "
                        "02 61 36"},
        FieldNumberCase{"SessionAuthorizedEvent", Build<V1::SessionEvent>([](auto& m) {
                          m.mutable_session_authorized()->set_user_name("u1");
                        }),
                        "1A 04 0A 02 75 31"},
        FieldNumberCase{"SessionLogRequest", Build<V1::SessionLogRequest>([](auto& m) {
                          m.set_setup_token("t1");
                          // The enum goes out as its number, a varint under key 10: 2 for error
                          // here, 1 for warn in the next case.
                          m.set_level(V1::SessionLogRequest::LOG_LEVEL_ERROR);
                          m.set_message("m3");
                        }),
                        "0A 02 74 31 10 02 1A 02 6D 33"},
        FieldNumberCase{"SessionLogRequestWarn", Build<V1::SessionLogRequest>([](auto& m) {
                          m.set_level(V1::SessionLogRequest::LOG_LEVEL_WARN);
                        }),
                        "10 01"},
        FieldNumberCase{"SessionProgressRequest", Build<V1::SessionProgressRequest>([](auto& m) {
                          m.set_setup_token("t1");
                          m.set_progress(99);
                        }),
                        "0A 02 74 31 10 63"},
        FieldNumberCase{"CompleteSessionRequest", Build<V1::CompleteSessionRequest>([](auto& m) {
                          m.set_setup_token("t1");
                          // Field 3 directly follows field 1 in the output, so key 12 does not
                          // occur.
                          m.set_error_message("e3");
                        }),
                        "0A 02 74 31 1A 02 65 33"}),
    [](const testing::TestParamInfo<FieldNumberCase>& info) { return info.param.name; });

V1::SessionEvent Decode(const std::string& bytes) {
  V1::SessionEvent event;
  // EXPECT is used because ASSERT returns without a value and so compiles only in void functions.
  // After a failed parse the event is still returned and the caller's checks run on it.
  EXPECT_TRUE(event.ParseFromString(bytes));
  return event;
}

TEST(SessionEventDecodingTest, DecodesTheStreamItemsOfTheService) {
  // 1A selects field 3 with five bytes, which hold field 1 with the three letters of the name.
  const V1::SessionEvent authorized = Decode(Bytes({0x1A, 0x05, 0x0A, 0x03, 'b', 'o', 'b'}));
  EXPECT_EQ(authorized.Event_case(), V1::SessionEvent::kSessionAuthorized);
  EXPECT_EQ(authorized.session_authorized().user_name(), "bob");

  // Holds only success; the message field is absent and reads as an empty string.
  const V1::SessionEvent closed = Decode(Bytes({0x0A, 0x02, 0x08, 0x01}));
  EXPECT_EQ(closed.Event_case(), V1::SessionEvent::kSessionClosed);
  EXPECT_TRUE(closed.session_closed().success());
  EXPECT_EQ(closed.session_closed().message(), "");
}

TEST(SessionEventDecodingTest, LastMemberOfTheOneofWinsAndRepeatedMemberMerges) {
  // Both members are on the wire, authorized first. Parsing the approved one clears the other,
  // since a oneof holds a single member.
  const V1::SessionEvent last_wins =
      Decode(Bytes({0x1A, 0x05, 0x0A, 0x03, 'b', 'o', 'b', 0x12, 0x03, 0x0A, 0x01, 'x'}));
  EXPECT_EQ(last_wins.Event_case(), V1::SessionEvent::kSessionApproved);
  EXPECT_EQ(last_wins.session_approved().token(), "x");
  EXPECT_FALSE(last_wins.has_session_authorized());

  // First: token "a", version "1"; second: token "b". The second's token wins, the version stays.
  const V1::SessionEvent merged =
      Decode(Bytes({0x12, 0x06, 0x0A, 0x01, 'a', 0x1A, 0x01, '1', 0x12, 0x03, 0x0A, 0x01, 'b'}));
  EXPECT_EQ(merged.session_approved().token(), "b");
  EXPECT_EQ(merged.session_approved().fendrel_version(), "1");
}

TEST(SessionEventDecodingTest, UnknownFieldIsKeptAndLeavesNoMember) {
  // 22 is the key of field 4 with length-prefixed data, which the event does not define. The
  // parser keeps such a field and writes it back unchanged, but no oneof member is selected.
  const std::string bytes = Bytes({0x22, 0x01, 'z'});
  const V1::SessionEvent event = Decode(bytes);
  EXPECT_EQ(event.Event_case(), V1::SessionEvent::EVENT_NOT_SET);
  EXPECT_EQ(event.SerializeAsString(), bytes);
  EXPECT_EQ(Decode("").Event_case(), V1::SessionEvent::EVENT_NOT_SET);
}

TEST(SessionEventDecodingTest, MissingFieldsReadAsEmptyAndTimestampIsDecoded) {
  V1::CreateSessionResponse response;
  // The nested timestamp holds two bytes, 08 05, so only its seconds are present.
  ASSERT_TRUE(response.ParseFromString(Bytes({0x0A, 0x01, 't', 0x12, 0x02, 0x08, 0x05})));
  EXPECT_EQ(response.setup_token(), "t");
  EXPECT_EQ(response.min_setup_version(), "");
  EXPECT_EQ(response.expiration_date().seconds(), 5);

  V1::SessionEvent truncated;
  // The length announces five bytes but one follows, so parsing must report failure.
  EXPECT_FALSE(truncated.ParseFromString(Bytes({0x12, 0x05, 0x0A})));
}

// A gRPC request path consists of the full service name and the method name, so a rename breaks
// calls even if the message bytes stay the same.
TEST(ProtocolDescriptorTest, NamesTheServiceAndItsCallsAsTheServiceRoutesThem) {
  const auto* service =
      V1::SessionEvent::descriptor()->file()->FindServiceByName("WebSetupServiceSessionApi");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->file()->name(), "WebSetupServiceSession.proto");
  EXPECT_EQ(service->full_name(), "Orbenit.Platform.WebSetupService.V1.WebSetupServiceSessionApi");
  const std::vector<std::string> expected = {"CreateSession",   "SessionListening",
                                             "SessionProgress", "SessionSilent",
                                             "SessionLog",      "CompleteSession"};
  // Stops the test on a mismatch, so that the loop cannot index past the expected names.
  ASSERT_EQ(service->method_count(), static_cast<int>(expected.size()));
  for (int i = 0; i < service->method_count(); ++i) {
    EXPECT_EQ(service->method(i)->name(), expected[static_cast<std::size_t>(i)]);
    // Only index 1, SessionListening, streams from the server; the other calls return one reply.
    EXPECT_EQ(service->method(i)->server_streaming(), i == 1);
    EXPECT_FALSE(service->method(i)->client_streaming());
  }
  // This name does not appear on the wire, but the generated Event_case accessor used above is
  // derived from it.
  EXPECT_EQ(V1::SessionEvent::descriptor()->oneof_decl(0)->name(), "Event");
}

}  // namespace
