/* A first program against the installed library: it must compile, link and answer. */
#include <stdio.h>

#include <tidelnk/tidelnk.h>

int main(void) {
  IRSETMODEL(1);
  if (IRGETMODEL() != 1) return 1;
  if (IRONLINE() != 0) return 1; /* the link is not open */
  puts("tidelnk answers");
  return 0;
}
