package com.quillmere.test;

import android.os.VibrationEffect;

/** Plays the system vibrator for the haptics tests: it records each pulse it is asked for. */
public class TestVibrator {
  private final StringBuilder pulses = new StringBuilder();
  private int count;

  public void vibrate(VibrationEffect effect) {
    if (pulses.length() > 0) pulses.append(',');
    pulses.append(effect.milliseconds).append('/').append(effect.amplitude);
    count++;
  }

  public int vibrateCount() {
    return count;
  }

  public String pulses() {
    return pulses.toString();
  }

  /** Forgets every pulse, for the next test in the same VM. */
  public void reset() {
    pulses.setLength(0);
    count = 0;
  }
}
