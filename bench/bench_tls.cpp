// What TLS adds to a device server port: an open (connect, handshake,
// RFC 2217 negotiation) and a poll, plain and inside TLS, through Debian's
// ser2net serving a simulated card. Certificates are made once with openssl.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "card_commands.h"
#include "card_simulator.h"
#include "crc16.h"
#include "record_view.h"
#include "scratch.h"
#include "ser2net_process.h"
#include "tls_certificates.h"
#include "tricomm.h"

namespace {

class QuietView : public RecordView {
public:
    PortAddress address;
    PortAddress portAddress() const { return address; }
    void setStatus(StatusColour, const std::string&) override {}
    void clearStatus() override {}
    void showBox(MessageBoxKind) override {}
    void showConversionError(const std::string&) override {}
    void setToggleCaption(const std::string&) override {}
};

void PollThroughSer2net(benchmark::State& state, bool tls)
{
    scratch::Folder folder("bench-tls");
    TestCertificates certs;
    if (const std::string failed = MakeCertificates(folder.path(), certs); !failed.empty()) {
        state.SkipWithError(("cannot make certificates: " + failed).c_str());
        return;
    }
    CardSimulator card;
    if (!card.start()) {
        state.SkipWithError("no simulator");
        return;
    }
    const Ser2netTls served{certs.serverKey, certs.serverCert, {}};
    Ser2net server;
    if (const std::string problem = server.start(card.slavePath(), tls ? &served : nullptr); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    QuietView view;
    view.address = PortAddress::Device(std::string(tls ? "rfc2217+tls" : "rfc2217") +
                                       "://127.0.0.1:" + std::to_string(server.rfc2217Port()));
    view.address.setTlsFiles({certs.ca, "", ""});
    CRC16 tables;
    LoadCrcTables(tables);
    TRIComm comm;
    CommandState commandState;
    CardCommands commands(comm, tables, commandState, view);
    commands.SetReplyWait(ReplyWait::Early);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (commands.Poll(view.portAddress()) != CommandOutcome::Success) {
            state.SkipWithError("poll failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // ser2net lets go of the device a moment after the client leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

void BM_PollRfc2217(benchmark::State& state) { PollThroughSer2net(state, false); }
void BM_PollRfc2217Tls(benchmark::State& state) { PollThroughSer2net(state, true); }

}  // namespace

BENCHMARK(BM_PollRfc2217)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollRfc2217Tls)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
