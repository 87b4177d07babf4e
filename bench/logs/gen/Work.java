import java.util.Random;

/** The same inventory workload for every Java logging library; a sink takes each record. */
final class Work {
  interface Sink {
    void log(String level, String logger, String message, Throwable error);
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
