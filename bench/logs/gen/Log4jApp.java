import org.apache.logging.log4j.LogManager;
import org.apache.logging.log4j.Logger;

/** Log4j 2 with its default configuration (level raised by -Dorg.apache.logging.log4j.level). */
public final class Log4jApp {
  public static void main(String[] args) throws Exception {
    Work.run(Work.through(Logger.class, LogManager::getLogger), Integer.parseInt(args[0]));
  }
}
