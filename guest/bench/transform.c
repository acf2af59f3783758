/* x87 workload for the benchmarks: 3D vertices through a rotation and a
 * perspective projection, as a game's space scenes do. */
#include <math.h>
#include <stdio.h>

#define VERTICES 2000
/* Enough frames that the native build's run is not mostly process start. */
#define FRAMES 8000

static double vx[VERTICES], vy[VERTICES], vz[VERTICES];
static double sx[VERTICES], sy[VERTICES];

int main(void)
{
    for (int i = 0; i < VERTICES; ++i) {
        vx[i] = (i % 37) * 0.5 - 9.0;
        vy[i] = (i % 23) * 0.75 - 8.0;
        vz[i] = (i % 11) * 1.5 + 20.0;
    }
    double sum = 0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        const double angle = frame * 0.01;
        const double c = cos(angle), s = sin(angle);
        const double m[3][4] = {{c, 0, s, 1.5}, {0, 1, 0, -2.0}, {-s, 0, c, 30.0}};
        for (int i = 0; i < VERTICES; ++i) {
            const double x = m[0][0] * vx[i] + m[0][1] * vy[i] + m[0][2] * vz[i] + m[0][3];
            const double y = m[1][0] * vx[i] + m[1][1] * vy[i] + m[1][2] * vz[i] + m[1][3];
            const double z = m[2][0] * vx[i] + m[2][1] * vy[i] + m[2][2] * vz[i] + m[2][3];
            const double w = 256.0 / z;
            sx[i] = 320.0 + x * w;
            sy[i] = 240.0 - y * w;
        }
        sum += sx[frame % VERTICES] + sy[VERTICES - 1 - frame % VERTICES];
    }
    printf("%.6f\n", sum);
    return 0;
}
