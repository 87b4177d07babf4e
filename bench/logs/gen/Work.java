import java.lang.reflect.Method;
import java.util.Random;
import java.util.function.Function;

/** The same inventory workload for every Java logging library; a sink takes each record. */
final class Work {
  interface Sink {
    void log(String level, String logger, String message, Throwable error);
  }

  /**
   * A sink over a logging API whose logger type has debug, info and warn of a message and error of
   * a message and a throwable (SLF4J's and Log4j 2's alike).
   */
  static <L> Sink through(Class<L> type, Function<String, L> loggerFor) throws NoSuchMethodException {
    Method debug = type.getMethod("debug", String.class);
    Method info = type.getMethod("info", String.class);
    Method warn = type.getMethod("warn", String.class);
    Method error = type.getMethod("error", String.class, Throwable.class);
    return (level, name, message, thrown) -> {
      L log = loggerFor.apply(name);
      try {
        switch (level) {
          case "DEBUG" -> debug.invoke(log, message);
          case "WARN" -> warn.invoke(log, message);
          case "ERROR" -> error.invoke(log, message, thrown);
          default -> info.invoke(log, message);
        }
      } catch (ReflectiveOperationException e) {
        throw new IllegalStateException(e);
      }
    };
  }

  static void run(Sink sink, int lines) throws InterruptedException {
    Random rng = new Random(11);
    int written = 0;
    int batch = 700;
    while (written < lines) {
      batch++;
      int sku = 10000 + rng.nextInt(90000);
      sink.log("INFO", "com.example.inventory.StockService", "Reserving " + (1 + rng.nextInt(20)) + " units of SKU-" + sku + " for batch " + batch, null);
      sink.log("DEBUG", "com.example.inventory.StockRepository", "SELECT qty FROM stock WHERE sku = 'SKU-" + sku + "' took " + rng.nextInt(40) + " ms", null);
      written += 2;
      if (rng.nextDouble() < 0.1) {
        sink.log("WARN", "com.example.inventory.StockService", "Low stock for SKU-" + sku + ": " + rng.nextInt(5) + " left", null);
        written++;
      }
      if (rng.nextDouble() < 0.02) {
        try {
          throw new IllegalStateException("warehouse W" + rng.nextInt(4) + " is read-only");
        } catch (IllegalStateException e) {
          sink.log("ERROR", "com.example.inventory.Replicator", "Replication of batch " + batch + " failed", e);
          written += 6;
        }
      }
      sink.log("INFO", "com.example.inventory.BatchJob", "Batch " + batch + " committed", null);
      written++;
      Thread.sleep(rng.nextInt(4));
    }
  }
}
