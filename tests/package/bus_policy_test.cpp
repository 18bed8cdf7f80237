// Who reaches the console's name through the package's bus policy: a bus of
// the test's own that includes the policy file, a stand-in owner of the
// name, and callers as root, as nobody and as a member of the group tivalo.
#include <grp.h>
#include <unistd.h>

#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "as_nobody.h"
#include "bus_peers.h"
#include "private_bus.h"
#include "qt_printers.h"

namespace tivalo {
namespace {

constexpr char kAccessDenied[] = "org.freedesktop.DBus.Error.AccessDenied";
// The stand-in runs as root, which the package's policy does not let own
// the name.
const char kRootOwns[] =
    R"(<policy user="root"><allow own="br.com.tivalo.BuscaPreco1"/></policy>)";

// The interface's methods as its contract lists them, so that a method
// added later is tried as well.
std::vector<std::string> contractMethods() {
    std::vector<std::string> methods;
    QFile file(QStringLiteral(TIVALO_BUS_XML));
    if (!file.open(QIODevice::ReadOnly)) return methods;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("method"))
            methods.push_back(xml.attributes().value(QLatin1String("name")).toString().toStdString());
    }
    return methods;
}

// What a caller as nobody, with `groups` besides, got.
BusReach reachAsNobody(const std::string& address, const std::vector<std::string>& methods,
                       const std::vector<gid_t>& groups) {
    const NobodyRun run =
        runAsNobody(groups, [&] { return toText(reachService(address, methods)); });
    EXPECT_EQ(run.failure, QString());
    return fromText(run.result);
}

void expectServed(const BusReach& reach, const char* who) {
    EXPECT_FALSE(reach.calls.empty()) << who;
    for (const auto& [call, result] : reach.calls)
        EXPECT_EQ(result, "") << who << " calling " << call;
    EXPECT_GT(reach.broadcasts, 0) << who << ": no broadcast signal received";
    EXPECT_GT(reach.unicasts, 0) << who << ": no signal sent to it received";
}

void expectRefused(const BusReach& reach, const char* who) {
    EXPECT_FALSE(reach.calls.empty()) << who;
    for (const auto& [call, result] : reach.calls)
        EXPECT_EQ(result, kAccessDenied) << who << " calling " << call;
    EXPECT_EQ(reach.broadcasts, 0) << who << " received the service's broadcast signals";
    EXPECT_EQ(reach.unicasts, 0) << who << " received a signal the service sent to it";
}

class BusPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the callers become other accounts (nobody, a member of "
                            "tivalo)";
        methods_ = contractMethods();
        ASSERT_FALSE(methods_.empty()) << "no method in " << TIVALO_BUS_XML;
        ASSERT_EQ(bus_.start(), QString());
        ASSERT_EQ(standIn_.start(), "");
    }

    std::string address() const { return bus_.address().toStdString(); }

    PrivateBus bus_{QString::fromLatin1(kRootOwns)};
    BusStandIn standIn_{bus_.address().toStdString(), BusStandIn::Reload::kCompletes};
    std::vector<std::string> methods_;
};

// Root is served, the signals reach it; nobody, on the same bus at the same
// time, gets every call refused and none of the signals, not even one sent
// to its own connection. Root first: that the stand-in's signals arrive
// within the listening time is shown by root's receiving them.
TEST_F(BusPolicy, ServesRootAndRefusesEveryoneElse) {
    expectServed(reachService(address(), methods_), "root");
    const BusReach nobody = reachAsNobody(address(), methods_, {});
    expectRefused(nobody, "nobody");
    EXPECT_EQ(nobody.own, kAccessDenied) << "nobody asking to own the name";
}

TEST_F(BusPolicy, ServesAMemberOfTheGroupTivalo) {
    const group* tivalo = ::getgrnam("tivalo");
    if (tivalo == nullptr)
        GTEST_SKIP() << "this machine has no group tivalo (the package makes it, and no account "
                        "is made here): the shop PC trial checks an operator of the group";
    const BusReach member = reachAsNobody(address(), methods_, {tivalo->gr_gid});
    expectServed(member, "nobody in the group tivalo");
    // An operator may reach the service, never pose as it.
    EXPECT_EQ(member.own, kAccessDenied) << "a member of tivalo asking to own the name";
}

// With no extra rule, nobody may own the name: not root, not nobody, not an
// operator (the service's account, which may, the shop PC trial checks).
TEST(BusPolicyOwner, LetsNoOtherAccountOwnTheName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a caller becomes nobody";
    PrivateBus bus;
    ASSERT_EQ(bus.start(), QString());
    const std::string address = bus.address().toStdString();
    EXPECT_EQ(reachService(address, {}, 0).own, kAccessDenied) << "root";
    EXPECT_EQ(reachAsNobody(address, {}, {}).own, kAccessDenied) << "nobody";
    if (const group* tivalo = ::getgrnam("tivalo")) {
        EXPECT_EQ(reachAsNobody(address, {}, {tivalo->gr_gid}).own, kAccessDenied)
            << "a member of tivalo";
    }
}

}  // namespace
}  // namespace tivalo
