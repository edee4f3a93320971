/* Stand-in for the card driver library: exports the driver's names; the card
   count is read from VCWDM_STUB_CARDS at each call so one bound library can
   answer every test case. Built in variants that lack one name. */
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))
#define ENTRY(name)                                                                                \
    EXPORT int name(void)                                                                          \
    {                                                                                              \
        return 0;                                                                                  \
    }

#ifndef STUB_LACKS_GETNUMCARDS
EXPORT int GetNumCards(void)
{
    const char* cards = getenv("VCWDM_STUB_CARDS");
    return cards ? atoi(cards) : 0;
}
#endif

ENTRY(QueryCardInfo)
ENTRY(QueryBARBase)
ENTRY(WaitForIRQ)
ENTRY(COSWaitForIRQ)
ENTRY(WDGHandleIRQ)
ENTRY(AbortRequest)
ENTRY(CloseCard)
ENTRY(WDGInit)
ENTRY(WDGSetTimeout)
ENTRY(WDGSetResetDuration)
ENTRY(WDGPet)
ENTRY(WDGReadTemp)
ENTRY(WDGReadStatus)
ENTRY(WDGStart)
ENTRY(WDGStop)
ENTRY(EmergencyReboot)
ENTRY(InPortB)
ENTRY(OutPortB)
ENTRY(InPort)
ENTRY(OutPort)
ENTRY(InPortL)
ENTRY(OutPortL)
ENTRY(InPortDWord)
ENTRY(OutPortDWord)
ENTRY(RelInPortB)
ENTRY(RelOutPortB)
ENTRY(RelInPort)
ENTRY(RelOutPort)
ENTRY(RelInPortL)
ENTRY(RelOutPortL)
ENTRY(RelInPortDWord)
#ifndef STUB_LACKS_LAST
ENTRY(RelOutPortDWord)
#endif
