import org.apache.logging.log4j.LogManager;
import org.apache.logging.log4j.Logger;

/** Log4j 2 with its default configuration (level raised by -Dorg.apache.logging.log4j.level). */
public final class Log4jApp {
  public static void main(String[] args) throws Exception {
    Work.run((level, name, message, error) -> {
      Logger log = LogManager.getLogger(name);
      switch (level) {
        case "DEBUG" -> log.debug(message);
        case "WARN" -> log.warn(message);
        case "ERROR" -> log.error(message, error);
        default -> log.info(message);
      }
    }, Integer.parseInt(args[0]));
  }
}
