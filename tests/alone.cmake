# Included by ctest after the tests are listed. A test that compares the
# console's pace with and without a load it makes itself runs with no other
# test beside it: on two cores the sanitizer suite's other tests swing the
# pace by a third from one stretch of a second to the next, far beyond the
# 5 % such a test checks.
set_tests_properties("peers.app.GatewayFloodSim.ANinthHostIsServedWhileEightHostsFloodTheGateway"
                     PROPERTIES RUN_SERIAL TRUE)
