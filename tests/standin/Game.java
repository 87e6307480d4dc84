package cv.standin;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

// A stand-in for the game's client jar. It writes what the real game writes where the launcher
// reads it: plain and log4j XML lines on both streams, a crash report, an exit code. System
// properties (the instance's or the settings' JVM arguments) choose what it does:
//   standin.exit=N        exit code (default 0)
//   standin.wait=true     wait to be killed after the start-up lines
//   standin.crash=true    write a crash report before exiting
//   standin.milestone=false  leave out the "Sound engine started" line
//   standin.lines=N       N more lines, alternating plain on stdout and XML events on stderr,
//                         every fiftieth a warning, of varying length
//   standin.rate=N        write those lines at N per second, as a busy game does
//   standin.badbyte=true  one line with a byte that is not UTF-8
public final class Game {
  public static void main(String[] args) throws Exception {
    Path dir = Paths.get("").toAbsolutePath();
    Files.write(dir.resolve("launch-args.txt"), String.join("\n", args).getBytes(StandardCharsets.UTF_8));
    PrintStream out = System.out;
    PrintStream err = System.err;
    long now = System.currentTimeMillis();

    out.println("[main/INFO]: Setting user: " + value(args, "--username"));
    if (!"false".equals(System.getProperty("standin.milestone"))) {
      event(out, now, "Render thread", "INFO", "Sound engine started", null);
    }
    event(err, now, "Render thread", "WARN", "Missing sound for event: minecraft:item.goat_horn.play",
        "java.lang.IllegalStateException: no sound\n\tat cv.standin.Game.main(Game.java:30)\n");
    err.println("plain line on standard error");

    int lines = Integer.getInteger("standin.lines", 0);
    int rate = Integer.getInteger("standin.rate", 0);
    // Paced in 10 ms slices so that the rate holds evenly rather than in bursts.
    int slice = rate > 0 ? Math.max(1, rate / 100) : Integer.MAX_VALUE;
    long start = System.nanoTime();
    StringBuilder tail = new StringBuilder();
    for (int i = 0; i < lines; i++) {
      if (i % slice == 0 && i > 0) {
        long due = start + i * 1_000_000_000L / rate;
        long wait = due - System.nanoTime();
        if (wait > 0) Thread.sleep(wait / 1_000_000, (int) (wait % 1_000_000));
      }
      String level = i % 50 == 49 ? "WARN" : "INFO";
      tail.setLength(0);
      for (int k = i % 120; k > 0; k--) tail.append('x');
      if (i % 2 == 0) {
        out.println("[Worker-Main-" + (i % 7) + "/" + level + "]: Loaded chunk section " + i + " of the spawn area " + tail);
      } else {
        event(err, now, "Server thread", level, "Preparing spawn area: " + i + " " + tail, null);
      }
    }
    if (Boolean.getBoolean("standin.badbyte")) {
      out.write(new byte[] {'b', 'a', 'd', ' ', (byte) 0xff, ' ', 'b', 'y', 't', 'e', '\n'});
      out.println("after the bad byte");
    }
    if (Boolean.getBoolean("standin.crash")) {
      crashReport(dir);
      err.println("[Render thread/ERROR]: Reported exception thrown!");
    }
    out.flush();
    err.flush();
    if (Boolean.getBoolean("standin.wait")) {
      out.println("waiting to be killed");
      out.flush();
      Thread.sleep(Long.MAX_VALUE);
    }
    System.exit(Integer.getInteger("standin.exit", 0));
  }

  private static String value(String[] args, String flag) {
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals(flag)) return args[i + 1];
    }
    return "";
  }

  private static void event(PrintStream s, long time, String thread, String level, String message,
      String throwable) {
    StringBuilder b = new StringBuilder();
    b.append("<log4j:Event logger=\"net.minecraft.client.Minecraft\" timestamp=\"").append(time)
        .append("\" level=\"").append(level).append("\" thread=\"").append(thread).append("\">\n");
    b.append("\t<log4j:Message><![CDATA[").append(message).append("]]></log4j:Message>\n");
    if (throwable != null) {
      b.append("\t<log4j:Throwable><![CDATA[").append(throwable).append("]]></log4j:Throwable>\n");
    }
    b.append("</log4j:Event>\n");
    s.print(b);
  }

  private static void crashReport(Path dir) throws IOException {
    Path reports = dir.resolve("crash-reports");
    Files.createDirectories(reports);
    String text = "---- Minecraft Crash Report ----\n"
        + "// Who set us up the TNT?\n\n"
        + "Time: 2025-05-04 18:22:41\n"
        + "Description: Initializing game\n\n"
        + "java.lang.RuntimeException: Mixin transformation of net.minecraft.class_310 failed\n"
        + "\tat net.fabricmc.loader.impl.launch.knot.KnotClassDelegate.getPostMixinClassByteArray(KnotClassDelegate.java:427)\n"
        + "Caused by: org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException: Critical injection"
        + " failure: @Inject annotation on onInit could not find any targets matching 'init' in net.minecraft.class_310."
        + " Using refmap sodium-refmap.json [PREINJECT Applicator Phase -> sodium.mixins.json:core.MinecraftClientMixin"
        + " from mod sodium -> Prepare Injections -> handler$zza000$onInit(Lorg/spongepowered/asm/mixin/injection/callback/CallbackInfo;)V]\n"
        + "\n-- System Details --\n"
        + "Details:\n"
        + "\tMinecraft Version: 1.21.11\n"
        + "\tJava Version: 17.0.15, Debian\n";
    Files.write(reports.resolve("crash-2025-05-04_18.22.41-client.txt"), text.getBytes(StandardCharsets.UTF_8));
  }
}
