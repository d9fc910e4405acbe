/* A plain C program against the public headers: they must compile as C99 and
 * the library must link and answer. */
#include <stdio.h>

#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

int main(void) {
  IRSETMODEL(257);
  if (IRGETMODEL() != 1) {
    fprintf(stderr, "IRGETMODEL gave %d after IRSETMODEL(257)\n", IRGETMODEL());
    return 1;
  }
  if (IRONLINE() != 0) {
    fprintf(stderr, "IRONLINE on a closed link must fail\n");
    return 1;
  }
  return WEP(0) == 1 ? 0 : 1;
}
