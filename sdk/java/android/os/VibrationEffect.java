package android.os;

/** Plays the system's vibration effect for the haptics tests: a one-shot pulse and its values. */
public class VibrationEffect {
  public final long milliseconds;
  public final int amplitude;

  private VibrationEffect(long milliseconds, int amplitude) {
    this.milliseconds = milliseconds;
    this.amplitude = amplitude;
  }

  public static VibrationEffect createOneShot(long milliseconds, int amplitude) {
    if (milliseconds <= 0 || amplitude < 1 || amplitude > 255) {
      throw new IllegalArgumentException("bad one-shot " + milliseconds + "/" + amplitude);
    }
    return new VibrationEffect(milliseconds, amplitude);
  }
}
