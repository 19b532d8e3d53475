// rcheevos: the achievements client comes up without a network.
#include <gtest/gtest.h>
#include <rc_client.h>

namespace {

// Creates an rcheevos client on two stub callbacks, one reporting zero bytes read and one dropping
// each server request unanswered, and checks that it starts without user, game or pending work.
uint32_t readNothing(uint32_t, uint8_t*, uint32_t, rc_client_t*) { return 0; }
void answerNothing(const rc_api_request_t*, rc_client_server_callback_t, void*, rc_client_t*) {}

TEST(Rcheevos, CreatesAClientWithNoGameOrUser)
{
    rc_client_t* client = rc_client_create(readNothing, answerNothing);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(rc_client_get_user_info(client), nullptr);
    EXPECT_EQ(rc_client_get_game_info(client), nullptr);
    EXPECT_FALSE(rc_client_is_processing_required(client));
    rc_client_destroy(client);
}

}  // namespace
